// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The worker's end of the socket to the thumbnail layer (descriptor 3): requests with their
// input descriptor, memory asked for while a file is decoded, and the replies.
#pragma once

#include "thumbs/worker/decode.h"
#include "thumbs/worker_protocol.h"

#include <cstddef>
#include <cstdint>

bool SendAll(const void* data, size_t length);
bool ReceiveAll(void* data, size_t length);

// The fixed part of a request and the one descriptor attached to it (-1 when none or more
// than one came; extra descriptors are closed).
bool ReceiveRequest(worker_protocol::Request& request, int& fd);

// The reply for one file: its picture when there is one, else Refused or NotDecodable as
// `recognised` says.
bool SendReply(const DecodeResult& result);

// Asks the layer for `bytes` of the run's memory for the file in hand and waits for the answer.
// False when refused, or when the layer is gone (the reply then fails too).
bool AskForMemory(uint64_t bytes);
