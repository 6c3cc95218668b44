// Tests of src/app/ravelo/svmdense/binary_format.h: the binary SVM model format (reading and
// writing models).

#include "svmdense/binary_format.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "svm_model_writer.h"
#include "testutil.h"

namespace {

using testutil::TempDir;

// Raw little-endian model bytes, assembled by hand, with named offsets for damaging them.
struct Bytes {
    // The file image, appended in write order, so a mark's value is that field's byte offset in
    // the written file.
    std::string data;
    // Offsets recorded by mark, looked up by name. at.at throws std::out_of_range for a name that
    // was never marked, so a misspelt mark fails loudly instead of patching some other byte.
    std::map<std::string, size_t> at;

    // Records the offset of the next byte to be appended, so the mark names the field written
    // right after the call.
    void mark(const std::string& name) { at[name] = data.size(); }
    // Copies the object's bytes as they lie in memory, so i32 and f64 emit the host's byte order.
    void raw(const void* p, size_t n) { data.append(static_cast<const char*>(p), n); }
    void i32(int32_t v) { raw(&v, 4); }
    void f64(double v) { raw(&v, 8); }
    void text(const std::string& s) { data += s; }
    // Overwrites four bytes in place and keeps the size, so every later mark still holds its
    // offset after the damage.
    void patchI32(const std::string& name, int32_t v) { std::memcpy(&data[at.at(name)], &v, 4); }
    // A float64 (or float32) offset bytes after the mark.
    void patchF64(const std::string& name, long offset, double v) {
        std::memcpy(&data[at.at(name) + offset], &v, 8);
    }
    void patchF32(const std::string& name, long offset, float v) {
        std::memcpy(&data[at.at(name) + offset], &v, 4);
    }
};

// A 10-byte version text padded with NULs, then the format as an int32 at byte 10; every body
// therefore starts at byte 14.
void header(Bytes& b, int32_t format) {
    b.text(std::string("V6.01\0\0\0\0\0", 10));
    b.mark("format");
    b.i32(format);
}

// Rows kernel type .. b of one body.
void bodyHeader(Bytes& b, int32_t kernel, const std::string& u, int32_t nf, int32_t numSV,
                double thr, const std::string& prefix = "") {
    // Relative to the kernel mark: d is at 4, g at 8, s at 16, r at 24 and the text length at 32.
    // The damage table patches g, s and r through these offsets.
    b.mark(prefix + "kernel");
    b.i32(kernel);
    b.i32(2);      // d
    b.f64(0.5);    // g
    b.f64(1.5);    // s
    b.f64(-0.25);  // r
    // With an empty text, the rows from kernel type to b take 56 bytes: 4+4+8+8+8+4 up to the text
    // length, then 4+4+4+8 for features, training documents, count and b.
    b.mark(prefix + "ulen");
    b.i32(static_cast<int32_t>(u.size()));
    b.text(u);
    b.mark(prefix + "nf");
    b.i32(nf);
    b.i32(77);  // training documents
    // The count is records plus one. The reader takes numSV-1 support-vector records, so 3 means
    // two records, indexed 1 and 2 in alpha.
    b.mark(prefix + "numsv");
    b.i32(numSV);
    b.f64(thr);
    // Records or weights start here; this mark minus 8 is the threshold b itself, and this mark
    // plus 0 is the first record's coefficient.
    b.mark(prefix + "after_b");
}

// A record is an 8-byte coefficient, one 8-byte slot per value, an int32 comment length, then the
// comment and its NUL. With two values and "first" it takes 8 + 16 + 4 + 6 = 34 bytes.
void svRecord(Bytes& b, double alpha, const std::vector<float>& values, const std::string& comment,
              const std::string& prefix) {
    b.f64(alpha);
    for (float v : values) {
        b.raw(&v, 4);
        b.text("\xde\xad\xbe\xef");  // bytes 4-7 of a slot are never read
    }
    b.mark(prefix + "clen");
    // The stored length counts the terminating NUL, so an empty comment stores 1 followed by one
    // zero byte. cut_in_comment's message depends on this 1.
    b.i32(static_cast<int32_t>(comment.size() + 1));
    b.text(comment);
    b.text(std::string(1, '\0'));
}

// An RBF model of 2 features and 2 support vectors, format 201, with one linear sub-model.
Bytes kernelModelWithSubmodel() {
    Bytes b;
    // Format 201 puts a sub-model section after the body; format 200 ends after the records or
    // weights.
    header(b, 201);
    // Radial basis kernel (type 2) with a 2-character text, 2 features, count 3 (two records) and
    // b 0.125.
    bodyHeader(b, 2, "xy", 2, 3, 0.125);
    svRecord(b, 1.5, {1.0f, 2.0f}, "first", "sv1_");
    // Marks the second record: its coefficient is at +0 and its value 1 float at +8 + 8 = +16.
    b.mark("sv2");
    svRecord(b, -0.5, {3.0f, -4.0f}, "", "sv2_");
    // section and nsub share one offset, because the section begins with the sub-model count.
    b.mark("section");
    b.mark("nsub");
    b.i32(1);
    // The two reals after the count are the sigmoid slope (sig_a, at nsub+4) and offset (sig_b, at
    // nsub+12).
    b.f64(-2.0);
    b.f64(0.5);
    b.mark("sub");
    // A linear sub-model. Its count of 9 is kept, but no records follow, only nf+1 = 3 weights.
    bodyHeader(b, 0, "", 2, 9, 0.75, "sub_");
    b.f64(4.0);
    b.f64(5.0);
    b.f64(6.0);
    b.mark("sub_section");
    // A sub-model without sub-models still ends with a count of 0 and two sigmoid reals, 20 bytes
    // in all; cut_last_byte cuts into the last of these.
    b.i32(0);
    b.f64(0.0);
    b.f64(0.0);
    b.mark("end");
    return b;
}

// Puts bytes into a file in dir and returns its path, ready for read_binary_model.
std::string writeBytes(const TempDir& dir, const std::string& name, const std::string& bytes) {
    std::string path = dir.file(name);
    testutil::writeFile(path, bytes);
    return path;
}

// Hands the model to free_model when the guard leaves scope, also when an ASSERT returns early
// from the test.
struct ModelGuard {
    svm_model* m;
    ~ModelGuard() { free_model(m, 1); }
};

// Copies len floats starting at values, so vectors can be compared with EXPECT_EQ.
std::vector<float> values(const svm_svector* v) {
    return {v->values, v->values + v->len};
}

TEST(BinaryFormat, ReadsHandMadeKernelModelWithSubmodel) {
    TempDir dir;
    Bytes b = kernelModelWithSubmodel();
    ModelGuard g{read_binary_model(writeBytes(dir, "k.bin", b.data).c_str())};
    const svm_model* m = g.m;
    EXPECT_EQ(m->kernel_def.kernel_type, 2);
    EXPECT_EQ(m->kernel_def.param_d, 2);
    EXPECT_EQ(m->kernel_def.param_g, 0.5);
    EXPECT_EQ(m->kernel_def.param_s, 1.5);
    EXPECT_EQ(m->kernel_def.param_r, -0.25);
    EXPECT_STREQ(m->kernel_def.param_u, "xy");
    EXPECT_EQ(m->num_features, 2);
    EXPECT_EQ(m->num_train_docs, 77);
    EXPECT_EQ(m->num_sv, 3);
    EXPECT_EQ(m->b, 0.125);
    // A kernel model is read into records, not into a weight vector.
    EXPECT_EQ(m->weights, nullptr);
    EXPECT_EQ(m->sv_index, nullptr);
    ASSERT_NE(m->sv_examples, nullptr);
    // alpha is indexed from 1, matching records 1..num_sv-1; alpha[0] is not checked.
    EXPECT_EQ(m->alpha[1], 1.5);
    EXPECT_EQ(m->alpha[2], -0.5);
    const svm_svector* v1 = m->sv_examples[1]->vectors;
    EXPECT_EQ(values(v1), (std::vector<float>{1, 2}));
    EXPECT_STREQ(v1->comment, "first");
    // The record layout has no norm field, so this is derived on reading: 1*1 + 2*2 = 5.
    EXPECT_EQ(v1->norm_sq, 5.0);
    EXPECT_EQ(v1->factor, 1.0);
    EXPECT_EQ(v1->next, nullptr);
    // The record holds no document id; the reader sets -1.
    EXPECT_EQ(m->sv_examples[1]->doc_id, -1);
    EXPECT_EQ(values(m->sv_examples[2]->vectors), (std::vector<float>{3, -4}));
    EXPECT_STREQ(m->sv_examples[2]->vectors->comment, "");
    ASSERT_EQ(m->num_submodels, 1);
    EXPECT_EQ(m->sig_a, -2.0);
    EXPECT_EQ(m->sig_b, 0.5);
    const svm_model* sub = m->submodels[0];
    EXPECT_EQ(sub->kernel_def.kernel_type, 0);
    EXPECT_EQ(sub->num_sv, 9);  // linear: no records whatever num_sv says
    ASSERT_NE(sub->weights, nullptr);
    // The sub-model's nf+1 = 3 weights, indices 0..2, come from the 4.0, 5.0 and 6.0 that follow
    // its b.
    EXPECT_EQ(sub->weights[0], 4.0);
    EXPECT_EQ(sub->weights[2], 6.0);
    EXPECT_EQ(sub->sv_examples, nullptr);
    EXPECT_EQ(sub->num_submodels, 0);
}

TEST(BinaryFormat, Format200HasNoSubmodelSection) {
    TempDir dir;
    Bytes b;
    header(b, 200);
    bodyHeader(b, 0, "", 3, 5, 1.0);
    // nf = 3 gives four weights, w[0]..w[3]. With format 200 the file ends right after them, with
    // no count.
    for (double w : {0.5, -1.0, 2.0, 7.0}) b.f64(w);
    ModelGuard g{read_binary_model(writeBytes(dir, "l.bin", b.data).c_str())};
    EXPECT_EQ(g.m->num_submodels, 0);
    EXPECT_EQ(g.m->submodels, nullptr);
    EXPECT_EQ(g.m->weights[3], 7.0);
}

TEST(BinaryFormat, WriterLayoutPadsLastSlotWithZeros) {
    TempDir dir;
    testutil::KernelModelSpec k;
    k.kernelType = 1;
    k.supportVectors = {{1.0f, 2.0f, 3.0f}};
    k.alphas = {2.0};
    std::string path = dir.file("k.bin");
    testutil::writeKernelModelFile(path, k);
    std::string bytes = testutil::readFile(path);
    // version 10, format 4, rows 3..13 with an empty text 56, record 8 + 3*8 + 4 + 1,
    // sub-model section 20.
    ASSERT_EQ(bytes.size(), 10u + 4 + 56 + 8 + 24 + 4 + 1 + 20);
    EXPECT_EQ(bytes.substr(0, 10), std::string("V6.01\0\0\0\0\0", 10));
    int32_t format;
    std::memcpy(&format, &bytes[10], 4);
    // The writer emits format 201, with a sub-model section, even though the spec has no
    // sub-models.
    EXPECT_EQ(format, 201);
    // The first slot lies after the version (10), the format (4), the 56 header bytes and the
    // 8-byte coefficient, at byte 78.
    const size_t slots = 10 + 4 + 56 + 8;
    float f[6];
    // Reads the three 8-byte slots as six floats. Each slot holds its value in bytes 0-3 and the
    // next value in bytes 4-7, giving 1,2 / 2,3 / 3,0; the last slot has no next value and ends in
    // zeros.
    std::memcpy(f, &bytes[slots], 24);
    EXPECT_EQ(std::vector<float>(f, f + 6), (std::vector<float>{1, 2, 2, 3, 3, 0}));
}

// Round trips: every field the reader fills comes back.
void expectSameModel(const svm_model* a, const svm_model* b) {
    EXPECT_EQ(a->kernel_def.kernel_type, b->kernel_def.kernel_type);
    EXPECT_EQ(a->kernel_def.param_d, b->kernel_def.param_d);
    EXPECT_EQ(a->kernel_def.param_g, b->kernel_def.param_g);
    EXPECT_EQ(a->kernel_def.param_s, b->kernel_def.param_s);
    EXPECT_EQ(a->kernel_def.param_r, b->kernel_def.param_r);
    EXPECT_STREQ(a->kernel_def.param_u, b->kernel_def.param_u);
    EXPECT_EQ(a->num_features, b->num_features);
    EXPECT_EQ(a->num_train_docs, b->num_train_docs);
    EXPECT_EQ(a->num_sv, b->num_sv);
    EXPECT_EQ(a->b, b->b);
    // Either both models carry weights or neither does. ASSERT stops here so the loop never
    // dereferences a null array.
    ASSERT_EQ(a->weights == nullptr, b->weights == nullptr);
    if (a->weights) {
        // Uses <= because the weights hold num_features+1 entries.
        for (int i = 0; i <= a->num_features; ++i) EXPECT_EQ(a->weights[i], b->weights[i]) << i;
    }
    ASSERT_EQ(a->sv_examples == nullptr, b->sv_examples == nullptr);
    if (a->sv_examples) {
        // Runs from 1 to num_sv-1, since num_sv counts the records plus one.
        for (int i = 1; i < a->num_sv; ++i) {
            EXPECT_EQ(a->alpha[i], b->alpha[i]);
            const svm_svector* va = a->sv_examples[i]->vectors;
            const svm_svector* vb = b->sv_examples[i]->vectors;
            EXPECT_EQ(values(va), values(vb));
            EXPECT_STREQ(va->comment, vb->comment);
            EXPECT_EQ(va->norm_sq, vb->norm_sq);
        }
    }
    EXPECT_EQ(a->sig_a, b->sig_a);
    EXPECT_EQ(a->sig_b, b->sig_b);
    ASSERT_EQ(a->num_submodels, b->num_submodels);
    // Recurses, so sub-models of sub-models are compared as well.
    for (int i = 0; i < a->num_submodels; ++i) expectSameModel(a->submodels[i], b->submodels[i]);
}

// Every call reuses the name rt.bin, so each round trip overwrites the previous file in dir.
svm_model* roundTrip(const TempDir& dir, svm_model* m) {
    std::string path = dir.file("rt.bin");
    write_binary_model(path.c_str(), m);
    return read_binary_model(path.c_str());
}

TEST(BinaryFormat, KernelModelsRoundTripForEveryKernelType) {
    TempDir dir;
    // Kernel types 1 polynomial, 2 radial basis, 3 sigmoid and 4 custom, as the reader's own
    // message lists them; linear (0) is tested separately.
    for (int kt : {1, 2, 3, 4}) {
        SCOPED_TRACE(kt);
        testutil::KernelModelSpec k;
        k.kernelType = kt;
        k.degree = 4;
        k.gamma = 0.1;
        k.s = 2.5;
        k.r = -1.0 / 3;
        // 49 characters. The damage table shows a length of 50 refused, so this is the longest
        // text tested to pass.
        k.u = std::string(49, 'u');
        // 3e-7f and the sevenths in the alphas are values whose exact bits must survive, because
        // EXPECT_EQ compares exactly.
        k.supportVectors = {{0.1f, -2.0f, 3e-7f}, {1.0f, 0.0f, -0.5f}};
        k.alphas = {0.75, -1.0 / 7};
        k.b = 0.3;
        svm_model* m = testutil::makeKernelModel(k);
        // Set after makeKernelModel, so a nonzero training-document count is written and compared.
        m->num_train_docs = 1234;
        // One kernel model carries a sub-model of its own kind, another nothing.
        if (kt == 2) {
            m->num_submodels = 2;
            m->sig_a = 1.25;
            m->sig_b = -0.5;
            // The array and both sub-models are attached before orig takes m, so the guard
            // releases the model with them in place.
            m->submodels = static_cast<svm_model**>(my_malloc(2 * sizeof(svm_model*)));
            m->submodels[0] = testutil::makeKernelModel(k);
            m->submodels[1] = testutil::makeKernelModel(k);
        }
        // Both guards end with each loop pass, so every kernel type starts from fresh models.
        ModelGuard orig{m};
        ModelGuard back{roundTrip(dir, m)};
        expectSameModel(orig.m, back.m);
    }
}

TEST(BinaryFormat, LinearModelsRoundTripAndReadModelsWriteAgain) {
    TempDir dir;
    std::string first = dir.file("a.bin");
    // The last argument comes back as num_sv (42), which a linear model keeps even though it has
    // no records.
    testutil::writeLinearModelFile(first, {0.5, -1, 2}, 1.0, 42);
    ModelGuard m{read_binary_model(first.c_str())};
    EXPECT_EQ(m.m->num_sv, 42);
    // A linear model read from a file (weights, no support vectors) writes again, unchanged.
    std::string second = dir.file("b.bin");
    write_binary_model(second.c_str(), m.m);
    // A byte-for-byte comparison: rewriting what was read must reproduce the file exactly.
    EXPECT_EQ(testutil::readFile(first), testutil::readFile(second));

    // With sub-models (themselves linear, read back from the file).
    svm_model* sub0 = copy_model(m.m);
    sub0->b = -8;
    m.m->num_submodels = 2;
    m.m->sig_a = 3;
    m.m->sig_b = 4;
    m.m->submodels = static_cast<svm_model**>(my_malloc(2 * sizeof(svm_model*)));
    m.m->submodels[0] = sub0;
    // The second sub-model is read straight from the first file.
    m.m->submodels[1] = read_binary_model(first.c_str());
    ModelGuard back{roundTrip(dir, m.m)};
    expectSameModel(m.m, back.m);
}

TEST(BinaryFormat, LinearModelWithSupportVectorsWritesTheirWeightSum) {
    TempDir dir;
    testutil::KernelModelSpec k;
    k.kernelType = 0;
    k.supportVectors = {{1, 2}, {3, 4}};
    k.alphas = {0.5, -1};
    ModelGuard m{testutil::makeKernelModel(k)};
    ModelGuard back{roundTrip(dir, m.m)};
    // The count is kept while the records are dropped: a linear model is written as weights only.
    EXPECT_EQ(back.m->num_sv, 3);
    EXPECT_EQ(back.m->sv_examples, nullptr);
    // Each weight is the sum of alpha times value: w0 = 0.5*1 + (-1)*3 = -2.5.
    EXPECT_EQ(back.m->weights[0], 0.5 - 3);
    // w1 = 0.5*2 + (-1)*4 = -3.
    EXPECT_EQ(back.m->weights[1], 1 - 4);
    // The last weight, index nf = 2, has no feature behind it and is written as 0.
    EXPECT_EQ(back.m->weights[2], 0);
}

// ---- Damaged files: each ends the process with status 1 and a message naming the file. ----

struct Damage {
    // Also serves as the test name, so it keeps to letters, digits and underscores, as gtest
    // parameter names require.
    const char* name;
    // Builds the damaged bytes afresh for each test.
    std::string (*make)();
    // Regular expression found in the message after the file name; one enclosed in ^ and $
    // is the whole message.
    const char* message;
};

// Keeps everything before the mark, so reading stops at the very field that mark names.
std::string truncatedAt(const char* mark) {
    Bytes b = kernelModelWithSubmodel();
    return b.data.substr(0, b.at.at(mark));
}
// Overwrites one int32 field at the mark in an otherwise sound model.
std::string patched(const char* mark, int32_t value) {
    Bytes b = kernelModelWithSubmodel();
    b.patchI32(mark, value);
    return b.data;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The model with the float64 offset bytes after the mark set to value.
std::string withReal(const char* mark, long offset, double value) {
    Bytes b = kernelModelWithSubmodel();
    b.patchF64(mark, offset, value);
    return b.data;
}
std::string withFloat(const char* mark, long offset, float value) {
    Bytes b = kernelModelWithSubmodel();
    b.patchF32(mark, offset, value);
    return b.data;
}
// The model with kernel type 1 or 3, whose kernels use s (8 bytes after g) and r.
std::string withKernelReal(int32_t kernel, long offset, double value) {
    Bytes b = kernelModelWithSubmodel();
    // The kernel type is patched first, because s and r are checked only for kernels that use
    // them; the NonFinite test shows type 2 leaves them unchecked.
    b.patchI32("kernel", kernel);
    b.patchF64("kernel", offset, value);
    return b.data;
}

// A linear model of 3 features, format 200.
std::string linearModel(double thr, std::vector<double> weights, int32_t numSV = 1) {
    Bytes b;
    header(b, 200);
    // numSV defaults to 1 (no records). A larger value makes the header count records that the
    // linear body does not hold.
    bodyHeader(b, 0, "", 3, numSV, thr);
    // Pads with zeros to nf+1 = 4 weights. Cases pass three, so the unchecked last weight stays 0.
    weights.resize(4);
    for (double w : weights) b.f64(w);
    return b.data;
}

std::string linearWithFeatures(int32_t nf) {
    Bytes b;
    header(b, 201);
    // Writes four weights whatever nf says, so a huge nf makes the weight vector run past the end
    // of the file.
    bodyHeader(b, 0, "", nf, 1, 0);
    for (int i = 0; i < 4; ++i) b.f64(1);
    return b.data;
}

// Each level is a linear body with 0 features, so one weight, whose section announces one
// sub-model: the next level.
std::string nestedSubmodels(int depth) {
    Bytes b;
    header(b, 201);
    for (int i = 0; i < depth; ++i) {
        bodyHeader(b, 0, "", 0, 1, 0);
        b.f64(0);  // the one weight
        // The innermost level also announces one more, so the file stays unfinished unless it is
        // patched, as NestingWithinTheLimitReads does.
        b.i32(1);
        b.f64(0);
        b.f64(0);
    }
    return b.data;
}

// Cut cases drop the bytes from a mark on. huge_numsv's 0x7fffffff yields 2147483646 records
// (count minus one), and huge_features_linear's 0x7fffffff yields 2147483648 weights (nf+1,
// computed without 32-bit overflow). version_suffix and wrong_version put 201 (0xc9,
// little-endian) after the version, so only the version text is at fault.
const Damage kDamage[] = {
    {"empty", [] { return std::string(); }, "Unable to read version"},
    {"only_version", [] { return std::string("V6.01\0\0\0\0\0", 10); },
     "Unable to read version number"},
    {"short_format", [] { return std::string("V6.01\0\0\0\0\0\1\1", 12); },
     "Unable to read version number"},
    {"version_suffix", [] { return std::string("V6.01X\0\0\0\0\xc9\0\0\0", 14); },
     "Version of model-file does not match version of svm_classify!"},
    {"wrong_version", [] { return std::string("V5.00\0\0\0\0\0\xc9\0\0\0", 14); },
     "Version of model-file does not match version of svm_classify!"},
    {"format_199", [] { return patched("format", 199); }, "Model file compiled for light version"},
    {"cut_before_body", [] { return truncatedAt("kernel"); }, "ends early.*kernel type"},
    {"cut_in_text", [] { return truncatedAt("nf").substr(0, truncatedAt("nf").size() - 1); },
     "ends early.*custom kernel text"},
    {"cut_before_numsv", [] { return truncatedAt("numsv"); }, "ends early.*support vectors"},
    {"cut_after_b", [] { return truncatedAt("after_b"); },
     "support-vector records.*needs more bytes"},
    {"cut_in_record", [] { return truncatedAt("sv1_clen"); },
     "support-vector records.*needs more bytes"},
    {"cut_in_comment",
     [] { return truncatedAt("section").substr(0, truncatedAt("section").size() - 1); },
     "comment length 1 needs more bytes"},
    {"cut_before_section", [] { return truncatedAt("section"); },
     "ends early.*number of sub-models"},
    {"cut_before_submodel", [] { return truncatedAt("sub"); },
     "number of sub-models 1 needs more bytes"},
    {"cut_in_submodel_weights",
     [] { return truncatedAt("sub_section").substr(0, truncatedAt("sub_section").size() - 4); },
     "weight vector of 3 needs more bytes"},
    {"cut_before_sub_section", [] { return truncatedAt("sub_section"); },
     "ends early.*number of sub-models"},
    {"cut_last_byte", [] { return truncatedAt("end").substr(0, truncatedAt("end").size() - 1); },
     "ends early.*sigmoid offset"},
    {"negative_text_length", [] { return patched("ulen", -1); },
     "negative length of the custom kernel text -1"},
    {"text_longer_than_field", [] { return patched("ulen", 50); },
     "custom kernel text of 50 characters exceeds"},
    {"negative_features", [] { return patched("nf", -3); }, "negative number of features -3"},
    {"huge_features_kernel", [] { return patched("nf", 0x7fffffff); }, "needs more bytes"},
    {"huge_features_linear", [] { return linearWithFeatures(0x7fffffff); },
     "weight vector of 2147483648 needs more bytes"},
    {"negative_numsv", [] { return patched("numsv", -5); },
     "negative number of support vectors plus 1 -5"},
    {"huge_numsv", [] { return patched("numsv", 0x7fffffff); },
     "support-vector records: 2147483646 needs more bytes"},
    {"negative_comment_length", [] { return patched("sv1_clen", -1); },
     "negative support-vector comment length -1"},
    {"huge_comment_length", [] { return patched("sv1_clen", 0x7ffffff0); },
     "comment length 2147483632 needs more bytes"},
    {"negative_submodels", [] { return patched("nsub", -2); }, "negative number of sub-models -2"},
    {"huge_submodels", [] { return patched("nsub", 1000000); },
     "number of sub-models 1000000 needs more bytes"},
    {"deep_nesting", [] { return nestedSubmodels(200); }, "nested more than 64 deep"},
    {"negative_submodel_numsv", [] { return patched("sub_numsv", -1); },
     "negative number of support vectors"},
    {"unknown_kernel_type", [] { return patched("kernel", 99); }, "unknown kernel type 99"},
    {"negative_kernel_type", [] { return patched("kernel", -1); }, "unknown kernel type -1"},
    {"unknown_submodel_kernel_type", [] { return patched("sub_kernel", 5); },
     "unknown kernel type 5"},
    // Real numbers that enter the scores: NaN and the infinities are refused.
    {"nan_weight",
     [] {
         // Padded to four weights with w[1] NaN; the message is anchored, so it must be the whole
         // line after the path.
         return linearModel(0.5, {1, kNaN, 2});
     },
     "^weight w\\[1\\] is nan, not a finite number$"},
    {"inf_weight",
     [] {
         // The index in the message is 0, the position of the infinite weight.
         return linearModel(0.5, {kInf, 1, 2});
     },
     "^weight w\\[0\\] is inf, not a finite number$"},
    {"minus_inf_weight",
     [] {
         // A negative infinity is reported as -inf.
         return linearModel(0.5, {1, 1, -kInf});
     },
     "^weight w\\[2\\] is -inf, not a finite number$"},
    // Support-vector records written under kernel type 0, their bytes read as weights.
    {"nan_weight_of_records",
     [] {
         // A count of 3 means the header claims 2 records, so the message adds that a linear model
         // holds only its nf+1 = 4 weights.
         return linearModel(0.5, {1, kNaN, 2}, 3);
     },
     "^weight w\\[1\\] is nan, not a finite number; a linear model \\(kernel type 0\\) holds "
     "its 4 weights only, not the 2 support-vector records its header counts$"},
    {"nan_threshold_linear",
     [] {
         // The threshold is checked in a linear model too.
         return linearModel(kNaN, {1, 1, 1});
     },
     "^the threshold b is nan, not a finite number$"},
    {"inf_threshold", [] { return withReal("after_b", -8, kInf); },
     "^the threshold b is inf, not a finite number$"},
    {"nan_gamma", [] { return withReal("kernel", 8, kNaN); },
     "^the kernel parameter g is nan, not a finite number$"},
    {"inf_gamma", [] { return withReal("kernel", 8, kInf); },
     "^the kernel parameter g is inf, not a finite number$"},
    {"nan_polynomial_s", [] { return withKernelReal(1, 16, kNaN); },
     "^the kernel parameter s is nan, not a finite number$"},
    {"inf_sigmoid_r", [] { return withKernelReal(3, 24, -kInf); },
     "^the kernel parameter r is -inf, not a finite number$"},
    {"nan_coefficient", [] { return withReal("sv2", 0, kNaN); },
     "^the coefficient of support-vector record 2 is nan, not a finite number$"},
    {"inf_coefficient", [] { return withReal("after_b", 0, -kInf); },
     "^the coefficient of support-vector record 1 is -inf, not a finite number$"},
    {"nan_support_vector_value",
     [] { return withFloat("sv2", 8 + 8, std::numeric_limits<float>::quiet_NaN()); },
     "^value 1 of support-vector record 2 is nan, not a finite single-precision number$"},
    {"inf_support_vector_value",
     [] { return withFloat("after_b", 8, std::numeric_limits<float>::infinity()); },
     "^value 0 of support-vector record 1 is inf, not a finite single-precision number$"},
    {"nan_submodel_weight", [] { return withReal("sub_after_b", 8, kNaN); },
     "^sub-model 1 of 1 at byte [0-9]+ in the sub-model section at byte [0-9]+, after the 2 "
     "support-vector records of a model of kernel type 2: weight w\\[1\\] is nan, not a "
     "finite number$"},
    {"inf_submodel_threshold", [] { return withReal("sub_after_b", -8, kInf); },
     "^sub-model 1 of 1 .*: the threshold b is inf, not a finite number$"},
    {"nan_sigmoid_slope", [] { return withReal("nsub", 4, kNaN); },
     "^in the sub-model section at byte [0-9]+, after the 2 support-vector records of a model "
     "of kernel type 2: the sigmoid slope is nan, not a finite number$"},
    {"inf_sigmoid_offset", [] { return withReal("nsub", 12, kInf); },
     "^in the sub-model section .*: the sigmoid offset is inf, not a finite number$"},
};

// Runs the test below once per kDamage entry.
class DamagedModelFile : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedModelFile, EndsWithStatusOneAndAMessageNamingTheFile) {
    TempDir dir;
    std::string path = writeBytes(dir, std::string(GetParam().name) + ".bin", GetParam().make());
    // One line naming the file and nothing after it (no sanitizer report either).
    // A message anchored with ^ and $ is the whole message after the file name.
    std::string message = GetParam().message;
    // A message enclosed in ^ and $ must equal the rest of the line, so only the anchors are
    // stripped.
    if (message.front() == '^' && message.back() == '$')
        message = message.substr(1, message.size() - 2);
    else
        message = "[^\n]*" + message + "[^\n]*";
    // All of stderr must be the path, ": ", the message and one newline.
    std::string expected = std::string("^") + path + ": " + message + "\n$";
    // EXPECT_EXIT runs the read in a child process, so the exit with status 1 does not end the
    // test binary.
    EXPECT_EXIT(read_binary_model(path.c_str()), ::testing::ExitedWithCode(1), expected);
}

// The name generator labels each case with its Damage name.
INSTANTIATE_TEST_SUITE_P(Table, DamagedModelFile, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage>& i) { return i.param.name; });

// The message names the part of the file that is wrong: the byte offset of the sub-model
// section and of the sub-model it failed in, or the bytes beyond the model's end. The file is a
// linear model (kernel type 0) of 3 features followed by four support-vector records, as a
// kernel model's writer puts them: the reader takes the first record for the 4 weights and the
// rest for the sub-model section, whose sub-model has a kernel type made of a value's bytes.
TEST(BinaryFormat, ModelWithBytesBeyondItsHeaderNamesThePlace) {
    // The header counts 4 records of 3 values, each 8 + 24 + 4 + 1 = 37 bytes. Read as linear, the
    // 4 weights take the first 32 bytes of record 1.
    const auto linearWithRecords = [](int32_t format) {
        Bytes b;
        header(b, format);
        bodyHeader(b, 0, "", 3, 5, 0.5);
        svRecord(b, 1.5, {0.25f, 0.3f, -1.0f}, "", "r1_");
        for (int r = 2; r <= 4; ++r) svRecord(b, -0.5, {0.3f, 0.3f, 0.3f}, "", "r_");
        return b;
    };
    // Backslash-escapes regex metacharacters, so the parentheses and brackets in the message and
    // path match literally.
    const auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (std::strchr("()[]{}.*+?^$|\\", c)) out += '\\';
            out += c;
        }
        return out;
    };
    const std::string hint =
        "; a linear model (kernel type 0) holds its 4 weights only, not the 4 support-vector "
        "records its header counts";
    TempDir dir;

    Bytes sub = linearWithRecords(201);
    // after_b + 32 is record 1's comment-length field, which holds 1 for an empty comment, so the
    // reader finds one sub-model.
    const size_t section = sub.at.at("after_b") + 4 * 8;
    int32_t kernel;
    // The sub-model body starts after the 4-byte count and two 8-byte sigmoid reals, at
    // section+20, inside record 2's first value slot.
    std::memcpy(&kernel, &sub.data[section + 20], 4);
    // Only a type outside 0..4 gives the "unknown kernel type" message expected below.
    ASSERT_TRUE(kernel < 0 || kernel > 4) << kernel;
    std::string path = writeBytes(dir, "records201.bin", sub.data);
    EXPECT_EXIT(read_binary_model(path.c_str()), ::testing::ExitedWithCode(1),
                "^" + escaped(path + ": sub-model 1 of 1 at byte " + std::to_string(section + 20) +
                              " in the sub-model section at byte " + std::to_string(section) +
                              ", after the 4 weights of a linear model (kernel type 0): unknown "
                              "kernel type " +
                              std::to_string(kernel) +
                              " (0 linear, 1 polynomial, 2 radial basis, 3 sigmoid, 4 custom)" +
                              hint) +
                    "\n$");

    // Without the sub-model section the records are left over.
    const Bytes flat = linearWithRecords(200);
    path = writeBytes(dir, "records200.bin", flat.data);
    EXPECT_EXIT(read_binary_model(path.c_str()), ::testing::ExitedWithCode(1),
                "^" + escaped(path + ": " + std::to_string(flat.data.size() - section) +
                              " bytes follow the end of the model at byte " +
                              std::to_string(section) + ", more than its header announces" +
                              hint) +
                    "\n$");

    // A sound model with one byte more; a fault in the section itself.
    Bytes kernelModel = kernelModelWithSubmodel();
    // A sound model plus one byte; the message uses the singular "byte".
    path = writeBytes(dir, "extra.bin", kernelModel.data + "x");
    EXPECT_EXIT(read_binary_model(path.c_str()), ::testing::ExitedWithCode(1),
                "^" + escaped(path + ": 1 byte follows the end of the model at byte " +
                              std::to_string(kernelModel.data.size()) +
                              ", more than its header announces") +
                    "\n$");
    // The patch keeps the size, so the section mark still gives the offset the message names.
    kernelModel.patchI32("nsub", -2);
    path = writeBytes(dir, "section.bin", kernelModel.data);
    EXPECT_EXIT(read_binary_model(path.c_str()), ::testing::ExitedWithCode(1),
                "^" + escaped(path + ": in the sub-model section at byte " +
                              std::to_string(kernelModel.at.at("section")) +
                              ", after the 2 support-vector records of a model of kernel type "
                              "2: negative number of sub-models -2") +
                    "\n$");
}

// NaN and the infinities are refused only where they enter the scores: the last weight of a
// linear model, the parameters of kernels that do not use them and the sigmoid of a model
// without sub-models are read as they stand.
TEST(BinaryFormat, NonFiniteNumbersOutsideTheScoresAreRead) {
    TempDir dir;
    Bytes lin;
    header(lin, 201);
    // nf = 2 means three weights, and the third, w[2], is the NaN.
    bodyHeader(lin, 0, "", 2, 1, 0.5);
    for (double w : {1.0, 2.0, kNaN}) lin.f64(w);
    // A count of 0 with sig_a infinite and sig_b NaN: with no sub-models, the sigmoid is not
    // checked.
    lin.i32(0);
    lin.f64(kInf);
    lin.f64(kNaN);
    // Sets g, s and r of the linear kernel to NaN after writing; patching keeps every offset.
    for (long g_s_r : {8, 16, 24}) lin.patchF64("kernel", g_s_r, kNaN);
    ModelGuard m{read_binary_model(writeBytes(dir, "lin.bin", lin.data).c_str())};
    EXPECT_EQ(m.m->weights[1], 2.0);
    EXPECT_TRUE(std::isnan(m.m->weights[2]));
    EXPECT_TRUE(std::isnan(m.m->kernel_def.param_g));
    EXPECT_TRUE(std::isinf(m.m->sig_a));

    // The radial basis function uses g only.
    Bytes rbf = kernelModelWithSubmodel();
    // s and r of the radial basis model are not checked, because that kernel uses g only.
    rbf.patchF64("kernel", 16, kInf);
    rbf.patchF64("kernel", 24, kNaN);
    ModelGuard k{read_binary_model(writeBytes(dir, "rbf.bin", rbf.data).c_str())};
    EXPECT_TRUE(std::isinf(k.m->kernel_def.param_s));
    EXPECT_EQ(k.m->kernel_def.param_g, 0.5);
}

TEST(BinaryFormat, MissingFileReportsTheSystemReason) {
    TempDir dir;
    std::string path = dir.file("none.bin");
    // The regex may match anywhere in stderr, so only the path and the system's reason are
    // checked.
    EXPECT_EXIT(read_binary_model(path.c_str()), ::testing::ExitedWithCode(1),
                path + ": No such file or directory");
    // A directory opens but cannot be read as a model.
    EXPECT_EXIT(read_binary_model(dir.path().c_str()), ::testing::ExitedWithCode(1),
                "is a directory");
}

// A kernel model without support vectors may declare any number of features: nothing is
// allocated for them, when it is read or written.
TEST(BinaryFormat, FeatureCountOfAKernelModelWithoutSupportVectorsCostsNoMemory) {
    TempDir dir;
    Bytes b;
    header(b, 201);
    // nf is 0x7fffffff with a count of 1, so there are no records, followed by an empty section.
    bodyHeader(b, 2, "", 0x7fffffff, 1, 0.5);
    b.i32(0);
    b.f64(0);
    b.f64(0);
    const std::string path = writeBytes(dir, "wide.bin", b.data);
    const std::string again = dir.file("again.bin");
    // In the death-test child, capAddressSpace limits the address space to 1 GiB, so an allocation
    // sized by the feature count would fail there without touching the parent. EXPECT checks in
    // the child do not reach the parent, so exit code 7 reports every check passing and 8 reports
    // any failing.
    EXPECT_EXIT(
        {
            testutil::capAddressSpace(1ull << 30);
            svm_model* m = read_binary_model(path.c_str());
            const bool ok = m->num_features == 0x7fffffff && m->num_sv == 1 && m->b == 0.5;
            // Nor when it is written again.
            write_binary_model(again.c_str(), m);
            free_model(m, 1);
            exit(ok && testutil::readFile(again) == b.data ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(BinaryFormat, KernelModelWithoutFeaturesWritesAndReadsBack) {
    TempDir dir;
    testutil::KernelModelSpec k;
    // Two records with no values; the kernel type is left at the spec's default.
    k.supportVectors = {{}, {}};
    k.alphas = {0.5, -1};
    k.b = 2;
    ModelGuard m{testutil::makeKernelModel(k)};
    ModelGuard back{roundTrip(dir, m.m)};
    expectSameModel(m.m, back.m);
}

TEST(BinaryFormat, NestingWithinTheLimitReads) {
    TempDir dir;
    // 64 levels, each announcing one sub-model.
    std::string bytes = nestedSubmodels(64);
    // Close the innermost section with a count of 0.
    int32_t zero = 0;
    // The last 20 bytes are the innermost count and its two sigmoid reals. Zeroing that count ends
    // the chain.
    std::memcpy(&bytes[bytes.size() - 20], &zero, 4);
    ModelGuard g{read_binary_model(writeBytes(dir, "n.bin", bytes).c_str())};
    int depth = 0;
    // Counts the models that have a sub-model: of the 64 levels the innermost has none, so the
    // depth is 63.
    for (const svm_model* m = g.m; m->num_submodels; m = m->submodels[0]) ++depth;
    EXPECT_EQ(depth, 63);
}

TEST(BinaryFormat, ReadsFromAPipe) {
    TempDir dir;
    std::string path = dir.file("l.bin");
    testutil::writeLinearModelFile(path, {1, 2}, 0.5);
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Inside the death-test child, a forked process writes the model into the FIFO while this one
    // reads it; opening a FIFO blocks until both ends are open. A FIFO cannot seek and has no size
    // to stat, so this checks reading from a stream. _exit skips the test process's exit handlers
    // in the writer.
    EXPECT_EXIT(
        {
            if (fork() == 0) {
                testutil::writeFile(fifo, testutil::readFile(path));
                _exit(0);
            }
            svm_model* m = read_binary_model(fifo.c_str());
            bool ok = m->num_features == 2 && m->weights[1] == 2 && m->b == 0.5;
            free_model(m, 1);
            exit(ok ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace

namespace {

TEST(BinaryFormat, BodyFunctionsWorkOnOpenStreams) {
    TempDir dir;
    testutil::KernelModelSpec k;
    k.kernelType = 3;
    k.supportVectors = {{1, 2}};
    k.alphas = {0.5};
    ModelGuard m{testutil::makeKernelModel(k)};
    std::string path = dir.file("body.bin");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // write_model_only writes the body without the version and format.
    write_model_only(f, m.m);
    fclose(f);
    f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // read_model_only takes the format from the caller; 201 makes it read the sub-model section as
    // well.
    ModelGuard back{read_model_only(f, 201)};
    EXPECT_EQ(fgetc(f), EOF);  // the whole body, sub-model section included, was read
    fclose(f);
    expectSameModel(m.m, back.m);
}

}  // namespace

namespace {

TEST(BinaryFormat, WriteFailuresEndTheProcess) {
    // On systems that have /dev/full, every write to it fails with ENOSPC; the test is skipped
    // elsewhere.
    if (!testutil::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    testutil::KernelModelSpec k;
    k.supportVectors = {{1, 2}};
    k.alphas = {0.5};
    ModelGuard m{testutil::makeKernelModel(k)};
    // The failed write ends the process with the path, "write error" and the system's reason.
    EXPECT_EXIT(write_binary_model("/dev/full", m.m), ::testing::ExitedWithCode(1),
                "^/dev/full: write error: No space left on device\n$");
    TempDir dir;
    // Opening fails because the directories in the path do not exist.
    std::string nodir = dir.file("no/such/dir.bin");
    EXPECT_EXIT(write_binary_model(nodir.c_str(), m.m), ::testing::ExitedWithCode(1),
                nodir + ": No such file or directory");
}

}  // namespace
