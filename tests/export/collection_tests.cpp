// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The shard hash against the published FNV-1a test values, the shard text, and JSON strings read
// back by a parser we did not write.
#include "export/collection.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

namespace {

// Other tools must be able to split a list the same way, so the hash is pinned to the values
// published with FNV-1a 64 itself.
static_assert(PathHash("") == 0xcbf29ce484222325ull);
static_assert(PathHash("a") == 0xaf63dc4c8601ec8cull);
static_assert(PathHash("foobar") == 0x85944171f73967e8ull);

TEST(ShardTest, EveryPathFallsInExactlyOneShardAndShardsAreNotEmpty) {
    for (const unsigned count : {1u, 2u, 3u, 7u}) {
        std::vector<int> sizes(count + 1, 0);
        for (int i = 0; i < 300; ++i) {
            const unsigned shard = ShardOfPath("/photos/2019/img_" + std::to_string(i) + ".jpg", count);
            ASSERT_GE(shard, 1u);
            ASSERT_LE(shard, count);
            ++sizes[shard];
        }
        // 300 names over at most 7 shards: a hash that spreads them leaves none nearly empty.
        for (unsigned k = 1; k <= count; ++k)
            EXPECT_GT(sizes[k], 300 / static_cast<int>(count) / 2) << k << "/" << count;
    }
    EXPECT_EQ(ShardOfPath("foobar", 1000), 0x85944171f73967e8ull % 1000 + 1);
}

TEST(ShardTest, ShardText) {
    const struct {
        const char* text;
        bool valid;
        unsigned index, count;
    } cases[] = {
        {"1/1", true, 1, 1},   {"3/3", true, 3, 3},    {"2/1000000", true, 2, 1000000}, {"0/3", false, 0, 0},
        {"4/3", false, 0, 0},  {"1/0", false, 0, 0},   {"1/1000001", false, 0, 0},      {"3", false, 0, 0},
        {"/3", false, 0, 0},   {"1/", false, 0, 0},    {" 1/3", false, 0, 0},           {"1/3x", false, 0, 0},
        {"-1/3", false, 0, 0}, {"1/3/3", false, 0, 0}, {"99999999999/3", false, 0, 0},
    };
    for (const auto& c : cases) {
        unsigned index = 0, count = 0;
        EXPECT_EQ(ParseShard(c.text, index, count), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(std::make_pair(index, count), std::make_pair(c.index, c.count)) << c.text;
        }
    }
}

TEST(JsonStringTest, EscapesWhatMustBeAndKeepsUtf8) {
    const struct {
        std::string bytes, json;
    } cases[] = {
        {"", "\"\""},
        {"/a b/c.txt", "\"/a b/c.txt\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {std::string("nl\n tab\t nul\0 del\x7f", 18), "\"nl\\u000a tab\\u0009 nul\\u0000 del\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\""},
        {"latin\xe9", "\"latin\\udce9\""},              // a lone Latin-1 byte
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},             // an overlong '/'
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},  // an encoded surrogate
        {"cut\xe2\x82", "\"cut\\udce2\\udc82\""},       // a sequence cut short
    };
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.bytes), c.json) << c.bytes;
}

TEST(JsonStringTest, QtReadsEveryStringBack) {
    // Valid text comes back as the same characters; every other byte as one character, so no
    // name can end the string or the line early.
    for (const std::string& bytes :
         {std::string("a\"b\\c\nd\x01"), std::string("caf\xc3\xa9/\xf0\x9f\x93\xb7"), std::string("x\xff\xfe\n}")}) {
        const std::string line = "{\"k\":" + JsonString(bytes) + "}";
        EXPECT_EQ(line.find('\n'), std::string::npos);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        const QString value = document.object().value("k").toString();
        if (QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8().toStdString() == bytes)
            EXPECT_EQ(value.toUtf8().toStdString(), bytes);
        else
            EXPECT_EQ(value.size(), 5);  // 'x', two escaped bytes, '\n', '}'
    }
}

}  // namespace
