// Camera RAW files through libraw.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

PICTOLITH_MODULE_DECODER(DecodeCameraRaw);
