#ifndef OVRA_TESTS_DESCFILEBYTES_H
#define OVRA_TESTS_DESCFILEBYTES_H

// Byte-level builders of small descriptor files for the reader and converter tests: every field
// is spelled out, so that damaged files are as easy to make as sound ones.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testutil {

// Little-endian (host order) byte string builder.
struct Bytes {
    std::string b;
    Bytes& i32(std::int32_t v) {
        b.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Bytes& f32(float v) {
        b.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Bytes& u8(unsigned v) {
        b.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes& raw(const std::string& s) {
        b += s;
        return *this;
    }
    // 8 tag bytes, NUL filled, then the version.
    Bytes& header(const std::string& tag, std::int32_t version) {
        std::string t = tag.substr(0, 8);
        t.resize(8, '\0');
        b += t;
        return i32(version);
    }
    // Serialised one-dimensional float array with lower bound 0.
    Bytes& floats(const std::vector<float>& v) {
        u8(4).i32(1).i32(0).i32(static_cast<std::int32_t>(v.size()));
        for (float x : v) f32(x);
        return *this;
    }
};

// One record with its optional extras.
struct DescRecord {
    std::vector<float> values;
    int x = 0, y = 0, w = 0, h = 0;
    float scale = 1.0f;
    std::string name;  // version 120 and later
};

// Description of a descriptor file with one or more identical block records.
struct DescFile {
    std::string tag = "RawDesc";
    int version = 100;
    std::string winTag = "WinDesc";
    std::string blockTag = "POHist";
    int blocks = 1;
    int gridCount = -1;   // -1: same as blocks
    int payload = 96;     // payload length field; at least 12 bytes follow it whatever it says
    int blockLength = 2;  // first payload number
    int blockW = 16, blockH = 16;
    int gridX = 1, gridY = 1;  // grid extents, positions (i*8, j*8)
    int windowW = 16, windowH = 16;
    int featureLength = 2;
    static constexpr int autoCount = -2147483647 - 1;
    int recordCount = autoCount;  // autoCount: records.size()
    std::vector<DescRecord> records;

    // Everything up to and including the record count.
    std::string head() const {
        Bytes out;
        out.header(tag, version).header(winTag, 100).i32(blocks);
        for (int k = 0; k < blocks; ++k) {
            out.header(blockTag, 96).i32(payload);
            Bytes p;
            p.i32(blockLength).i32(blockW).i32(blockH);
            while (static_cast<int>(p.b.size()) < payload) p.u8(0x20);
            out.raw(p.b.substr(0, payload < 12 ? 12 : payload));
        }
        out.i32(gridCount < 0 ? blocks : gridCount);
        for (int k = 0; k < (gridCount < 0 ? blocks : gridCount); ++k) {
            out.u8(0).i32(2).i32(0).i32(0).i32(gridX).i32(gridY);
            for (int i = 0; i < gridX; ++i)
                for (int j = 0; j < gridY; ++j) out.i32(i * 8).i32(j * 8);
        }
        out.i32(windowW).i32(windowH).i32(featureLength);
        out.i32(recordCount == autoCount ? static_cast<int>(records.size()) : recordCount);
        return out.b;
    }

    std::string bytes() const {
        Bytes out;
        out.raw(head());
        for (const DescRecord& r : records) {
            out.floats(r.values);
            if (version >= 110) out.i32(r.x).i32(r.y).i32(r.w).i32(r.h).f32(r.scale);
            if (version >= 120) out.raw(r.name).u8(0);
        }
        return out.b;
    }
};

// A sound version-100 file of the given records (all of the same length).
inline DescFile descFile(const std::vector<std::vector<float>>& records) {
    DescFile f;
    f.featureLength = records.empty() ? 2 : static_cast<int>(records.front().size());
    f.blockLength = f.featureLength;
    for (const auto& v : records) {
        DescRecord r;
        r.values = v;
        f.records.push_back(r);
    }
    return f;
}

}  // namespace testutil

#endif
