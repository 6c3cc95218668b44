// The code of binary_format.h: the binary SVM model format (reading and writing models).

#include "svmdense/binary_format.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Sub-models nest at most this deep; deeper nesting in a file is refused rather than
// risking the stack.
const int kMaxNesting = 64;

// Smallest body: rows kernel type .. b with an empty custom text and no weights or records.
const long long kMinBody = 4 + 4 + 8 + 8 + 8 + 4 + 4 + 4 + 4 + 8;
// The sub-model section's fixed part: count, sig_a, sig_b.
const long long kSubSection = 4 + 8 + 8;
// Offset of the model body in a file: after the version field and the format number.
const long long kBodyOffset = 10 + 4;

// A format error in a model file; carries the message (without the file name). `located` is
// set once the message names the sub-model it occurred in, so that enclosing sections leave
// the innermost place standing.
struct ModelError {
    std::string message;
    bool located = false;
};

struct ModelDeleter {
    void operator()(svm_model* m) const { free_model(m, 1); }
};
using ModelPtr = std::unique_ptr<svm_model, ModelDeleter>;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Reads raw scalars from a model stream, keeping count of the bytes still in it so that
// every count can be checked before anything is allocated for it, and of the byte offset
// reached in the file (`start` is the offset of the stream's current position), so that a
// message can say where in the file a part lies.
class BodyReader {
public:
    BodyReader(FILE* f, long long remaining, long long start)
        : file(f), left(remaining), at(start) {}

    long long remaining() const { return left; }
    long long offset() const { return at; }

    void bytes(void* dst, size_t n, const char* what) {
        if (n == 0) return;
        size_t got = fread(dst, 1, n, file);
        if (got != n) {
            if (ferror(file))
                throw ModelError{std::string("read error while reading ") + what + ": " +
                                 strerror(errno)};
            throw ModelError{std::string("file ends early while reading ") + what};
        }
        left -= static_cast<long long>(n);
        at += static_cast<long long>(n);
    }
    int32_t i32(const char* what) {
        int32_t v;
        bytes(&v, sizeof v, what);
        return v;
    }
    double f64(const char* what) {
        double v;
        bytes(&v, sizeof v, what);
        return v;
    }

private:
    FILE* file;
    long long left;
    long long at;
};

std::string num(long long v) {
    return std::to_string(v);
}

// A count read from the file: not negative.
void checkCount(int32_t value, const char* what) {
    if (value < 0) throw ModelError{std::string("negative ") + what + " " + num(value)};
}

// count items of at least itemBytes each must fit into what is left of the file.
void checkFits(long long count, long long itemBytes, const BodyReader& in, const char* what) {
    if (count > 0 && (itemBytes <= 0 || count > in.remaining() / itemBytes))
        throw ModelError{std::string(what) + " " + num(count) + " needs more bytes than the " +
                         num(in.remaining()) + " left in the file"};
}

// A real number that enters the model's scores: NaN and the infinities are refused (a single
// one would turn every score into NaN or an infinity).
ModelError notFinite(double value, const std::string& what, const char* precision = "") {
    return ModelError{nonFiniteMessage(value, what, precision)};
}
void checkFinite(double value, const char* what) {
    if (!std::isfinite(value)) throw notFinite(value, what);
}

// What precedes the sub-model section of m, for messages: its weights or its records.
std::string sectionPlace(long long section, const svm_model* m) {
    const std::string before =
        m->kernel_def.kernel_type == 0
            ? num(static_cast<long long>(m->num_features) + 1) +
                  " weights of a linear model (kernel type 0)"
            : num(m->num_sv > 1 ? m->num_sv - 1 : 0) + " support-vector records of a model of " +
                  "kernel type " + num(m->kernel_def.kernel_type);
    return "the sub-model section at byte " + num(section) + ", after the " + before;
}

// For a linear model whose header counts support vectors: that a linear model holds only
// weights (what a kernel model's records written under kernel type 0 run into). Else empty.
std::string linearRecordsHint(const svm_model* m) {
    if (m->kernel_def.kernel_type != 0 || m->num_sv <= 1) return std::string();
    return "; a linear model (kernel type 0) holds its " +
           num(static_cast<long long>(m->num_features) + 1) +
           " weights only, not the " + num(m->num_sv - 1) +
           " support-vector records its header counts";
}

ModelPtr readBody(BodyReader& in, long format, int depth) {
    ModelPtr model(static_cast<svm_model*>(my_malloc(sizeof(svm_model))));
    std::memset(model.get(), 0, sizeof(svm_model));
    zeromodel(model.get());
    svm_model* m = model.get();
    kernel_params& k = m->kernel_def;

    k.kernel_type = in.i32("the kernel type");
    if (k.kernel_type < 0 || k.kernel_type > 4)
        throw ModelError{"unknown kernel type " + num(k.kernel_type) +
                         " (0 linear, 1 polynomial, 2 radial basis, 3 sigmoid, 4 custom)"};
    k.param_d = in.i32("the kernel parameter d");
    k.param_g = in.f64("the kernel parameter g");
    k.param_s = in.f64("the kernel parameter s");
    k.param_r = in.f64("the kernel parameter r");
    int32_t textLen = in.i32("the length of the custom kernel text");
    checkCount(textLen, "length of the custom kernel text");
    if (textLen > SVM_PARAM_U_SIZE - 1)
        throw ModelError{"custom kernel text of " + num(textLen) + " characters exceeds its " +
                         num(SVM_PARAM_U_SIZE - 1) + "-character field"};
    in.bytes(k.param_u, static_cast<size_t>(textLen), "the custom kernel text");
    k.param_u[textLen] = '\0';
    m->num_features = in.i32("the number of features");
    checkCount(m->num_features, "number of features");
    m->num_train_docs = in.i32("the number of training documents");
    m->num_sv = in.i32("the number of support vectors");
    checkCount(m->num_sv, "number of support vectors plus 1");
    m->b = in.f64("the threshold b");
    checkFinite(m->b, "the threshold b");
    const std::string badParameter = nonFiniteKernelParameter(k);
    if (!badParameter.empty()) throw ModelError{badParameter};
    const long long nf = m->num_features;

    if (k.kernel_type == 0) {
        checkFits(nf + 1, 8, in, "weight vector of");
        m->weights = static_cast<double*>(my_malloc(sizeof(double) * static_cast<size_t>(nf + 1)));
        in.bytes(m->weights, sizeof(double) * static_cast<size_t>(nf + 1), "the weight vector");
        // The last weight takes no part in scoring. Support-vector records written under
        // kernel type 0 are read as weights: the message says so.
        for (long long i = 0; i < nf; ++i) {
            if (std::isfinite(m->weights[i])) continue;
            ModelError e = notFinite(m->weights[i], "weight w[" + num(i) + "]");
            if (depth == 0) e.message += linearRecordsHint(m);
            throw e;
        }
    } else {
        const long long records = m->num_sv > 1 ? m->num_sv - 1 : 0;
        checkFits(records, 8 + 8 * nf + 4, in, "support-vector records:");
        size_t slots = static_cast<size_t>(m->num_sv > 0 ? m->num_sv : 1);
        m->sv_examples = static_cast<svm_example**>(my_malloc(sizeof(svm_example*) * slots));
        m->alpha = static_cast<double*>(my_malloc(sizeof(double) * slots));
        for (size_t i = 0; i < slots; ++i) {
            m->sv_examples[i] = nullptr;
            m->alpha[i] = 0.0;
        }
        // Sized only once a record is known to be there: a model without support vectors
        // may declare any number of features.
        std::vector<unsigned char> raw;
        std::vector<float> values;
        if (records > 0) {
            raw.resize(static_cast<size_t>(nf) * 8);
            values.resize(static_cast<size_t>(nf));
        }
        std::vector<char> comment;
        for (long long i = 1; i <= records; ++i) {
            m->alpha[i] = in.f64("a support-vector coefficient");
            if (!std::isfinite(m->alpha[i]))
                throw notFinite(m->alpha[i], "the coefficient of support-vector record " + num(i));
            in.bytes(raw.data(), raw.size(), "support-vector values");
            for (size_t j = 0; j < values.size(); ++j) {
                std::memcpy(&values[j], &raw[8 * j], sizeof(float));
                if (!std::isfinite(values[j]))
                    throw notFinite(values[j],
                                    "value " + num(static_cast<long long>(j)) +
                                        " of support-vector record " + num(i),
                                    "single-precision ");
            }
            int32_t c = in.i32("the length of a support-vector comment");
            checkCount(c, "support-vector comment length");
            checkFits(c, 1, in, "support-vector comment length");
            comment.assign(static_cast<size_t>(c) + 1, '\0');
            in.bytes(comment.data(), static_cast<size_t>(c), "a support-vector comment");
            svm_svector* v = create_ns_svector(values.data(), m->num_features, comment.data(), 1.0);
            m->sv_examples[i] = create_example(-1, 0, 0, 0.0, v);
        }
    }

    if (format % 100 == 1) {
        // An error here names the section (and the sub-model) it lies in: bytes that are not
        // what the model's header announces, such as support-vector records after the
        // weights of a linear model, are first read as this section.
        const long long section = in.offset();
        try {
            m->num_submodels = in.i32("the number of sub-models");
            checkCount(m->num_submodels, "number of sub-models");
            m->sig_a = in.f64("the sigmoid slope");
            m->sig_b = in.f64("the sigmoid offset");
            if (m->num_submodels != 0) {
                checkFits(m->num_submodels, kMinBody + kSubSection, in, "number of sub-models");
                if (depth >= kMaxNesting)
                    throw ModelError{"sub-models nested more than " + num(kMaxNesting) + " deep"};
                size_t n = static_cast<size_t>(m->num_submodels);
                m->submodels = static_cast<svm_model**>(my_malloc(sizeof(svm_model*) * n));
                for (size_t i = 0; i < n; ++i) m->submodels[i] = nullptr;
                for (size_t i = 0; i < n; ++i) {
                    const long long start = in.offset();
                    try {
                        m->submodels[i] = readBody(in, format, depth + 1).release();
                    } catch (ModelError& e) {
                        if (!e.located)
                            e.message = "sub-model " + num(static_cast<long long>(i) + 1) +
                                        " of " + num(m->num_submodels) + " at byte " +
                                        num(start) + " in " + sectionPlace(section, m) + ": " +
                                        e.message;
                        e.located = true;
                        throw;
                    }
                }
                // The sigmoid maps the sub-models' scores; without sub-models it is not used.
                checkFinite(m->sig_a, "the sigmoid slope");
                checkFinite(m->sig_b, "the sigmoid offset");
            }
        } catch (ModelError& e) {
            if (!e.located) e.message = "in " + sectionPlace(section, m) + ": " + e.message;
            e.located = true;
            if (depth == 0) e.message += linearRecordsHint(m);
            throw;
        }
    }
    if (verbosity >= 2) {
        printf("OK. (%d support vectors read)\n", m->num_sv - 1);
        fflush(stdout);
    }
    return model;
}

// Bytes left in the stream from its current position, or -1 when that cannot be told.
long long bytesLeft(FILE* f) {
    struct stat st;
    long pos = ftell(f);
    if (pos < 0) return -1;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) return st.st_size - pos;
    if (fileno(f) >= 0) return -1;  // a pipe or device: no size to check against
    // A memory stream: measure it by seeking.
    if (fseek(f, 0, SEEK_END) != 0) return -1;
    long end = ftell(f);
    if (fseek(f, pos, SEEK_SET) != 0 || end < 0) return -1;
    return end - pos;
}

[[noreturn]] void failModel(const char* file, const std::string& message) {
    svm_fatal_error(file, message.c_str());
    abort();  // not reached
}

// Reads the body of a stream positioned at it; errors name the file.
svm_model* readBodyOrExit(FILE* f, long format, const char* name) {
    long long left = bytesLeft(f);
    if (left < 0) failModel(name, "cannot tell the size of the model stream");
    try {
        BodyReader in(f, left, ftell(f));
        return readBody(in, format, 0).release();
    } catch (const ModelError& e) {
        failModel(name, e.message);
    } catch (const std::bad_alloc&) {
        failModel(name, "not enough memory to hold the model");
    }
}

// ---- Writing ----

class BodyWriter {
public:
    BodyWriter(FILE* f, const char* name) : file(f), fileName(name) {}

    void bytes(const void* src, size_t n) {
        if (n && fwrite(src, 1, n, file) != n)
            failModel(fileName, std::string("write error: ") + strerror(errno));
    }
    void i32(int32_t v) { bytes(&v, sizeof v); }
    void f64(double v) { bytes(&v, sizeof v); }
    const char* name() const { return fileName; }

private:
    FILE* file;
    const char* fileName;
};

void writeBody(BodyWriter& out, svm_model* m) {
    const kernel_params& k = m->kernel_def;
    out.i32(k.kernel_type);
    out.i32(k.param_d);
    out.f64(k.param_g);
    out.f64(k.param_s);
    out.f64(k.param_r);
    size_t textLen = strnlen(k.param_u, SVM_PARAM_U_SIZE - 1);
    out.i32(static_cast<int32_t>(textLen));
    out.bytes(k.param_u, textLen);
    out.i32(m->num_features);
    out.i32(m->num_train_docs);

    const bool hasSVs = m->sv_examples != nullptr;
    int32_t vectors = 0;
    if (hasSVs)
        for (int32_t i = 1; i < m->num_sv; ++i)
            if (m->sv_examples[i])
                for (const svm_svector* v = m->sv_examples[i]->vectors; v; v = v->next) ++vectors;

    if (k.kernel_type == 0) {
        // A linear model read from a file has no support vectors: its weights stand as read.
        out.i32(hasSVs ? vectors + 1 : m->num_sv);
        out.f64(m->b);
        if (hasSVs) add_weight_vector_to_linear_model(m);
        if (!m->weights)
            failModel(out.name(), "linear model holds neither weights nor support vectors");
        out.bytes(m->weights, sizeof(double) * (static_cast<size_t>(m->num_features) + 1));
    } else {
        out.i32(vectors + 1);
        out.f64(m->b);
        const size_t nf = static_cast<size_t>(m->num_features);
        // The slot buffer only when there is a vector to write: a model without support
        // vectors may declare any number of features.
        std::vector<unsigned char> raw(vectors > 0 ? nf * 8 : 0);
        for (int32_t i = 1; hasSVs && i < m->num_sv; ++i) {
            if (!m->sv_examples[i]) continue;
            for (const svm_svector* v = m->sv_examples[i]->vectors; v; v = v->next) {
                if (v->len > m->num_features)
                    failModel(out.name(), "support vector " + num(i) + " holds " + num(v->len) +
                                              " values, more than the model's " + num(nf) +
                                              " features");
                out.f64(m->alpha[i] * v->factor);
                // Slot j: value j, then the next value of the vector (0 past its end).
                if (!raw.empty()) std::memset(raw.data(), 0, raw.size());
                for (int32_t j = 0; j < v->len; ++j) {
                    std::memcpy(&raw[8 * j], &v->values[j], 4);
                    if (j + 1 < v->len) std::memcpy(&raw[8 * j + 4], &v->values[j + 1], 4);
                }
                out.bytes(raw.data(), raw.size());
                const char* comment = v->comment ? v->comment : "";
                size_t c = strlen(comment) + 1;
                out.i32(static_cast<int32_t>(c));
                out.bytes(comment, c);
            }
        }
    }

    const int32_t subs = m->submodels ? m->num_submodels : 0;
    out.i32(subs);
    out.f64(m->sig_a);
    out.f64(m->sig_b);
    for (int32_t i = 0; i < subs; ++i) {
        if (!m->submodels[i]) failModel(out.name(), "sub-model " + num(i) + " is missing");
        writeBody(out, m->submodels[i]);
    }
}

}  // namespace

extern "C" {

svm_model* read_binary_model(const char* modelfile) {
    if (verbosity >= 2) {
        printf("Reading model...");
        fflush(stdout);
    }
    FilePtr file(fopen(modelfile, "rb"));
    if (!file) {
        perror(modelfile);
        svm_exit(1);
    }
    struct stat st;
    if (fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
        file.reset();
        failModel(modelfile, "is a directory, not a model file");
    }
    char version[11] = {0};
    size_t got = fread(version, 1, 10, file.get());
    if (got == 0) {
        file.reset();
        failModel(modelfile, "Unable to read version");
    }
    if (std::strcmp(version, SVM_MODEL_VERSION) != 0) {
        file.reset();
        failModel(modelfile, "Version of model-file does not match version of svm_classify!");
    }
    int32_t format;
    if (fread(&format, sizeof format, 1, file.get()) != 1) {
        file.reset();
        failModel(modelfile, "Unable to read version number");
    }
    if (format < 200) {
        file.reset();
        failModel(modelfile, "Model file compiled for light version");
    }
    // A pipe or device cannot be measured: read the rest of it whole (as far as memory
    // allows) and parse the copy.
    std::vector<char> copy;
    if (bytesLeft(file.get()) < 0) {
        char buf[65536];
        size_t n;
        try {
            while ((n = fread(buf, 1, sizeof buf, file.get())) > 0)
                copy.insert(copy.end(), buf, buf + n);
        } catch (const std::bad_alloc&) {
            file.reset();
            failModel(modelfile, "not enough memory to hold the model");
        }
        bool failed = ferror(file.get()) != 0;
        int err = errno;
        file.reset();
        if (failed) failModel(modelfile, std::string("read error: ") + strerror(err));
        // fmemopen refuses an empty buffer; a body needs more than one byte anyway.
        if (copy.empty()) copy.push_back('\0');
        file.reset(fmemopen(copy.data(), copy.size(), "rb"));
        if (!file) failModel(modelfile, "cannot buffer the model stream");
    }
    svm_model* model = nullptr;
    {
        long long left = bytesLeft(file.get());
        std::string error;
        try {
            BodyReader in(file.get(), left, kBodyOffset);
            ModelPtr read = readBody(in, format, 0);
            if (in.remaining() > 0)
                throw ModelError{num(in.remaining()) +
                                 (in.remaining() == 1 ? " byte follows" : " bytes follow") +
                                 " the end of the model at byte " + num(in.offset()) +
                                 ", more than its header announces" +
                                 linearRecordsHint(read.get())};
            model = read.release();
        } catch (const ModelError& e) {
            error = e.message;
        } catch (const std::bad_alloc&) {
            error = "not enough memory to hold the model";
        }
        file.reset();
        if (!error.empty()) failModel(modelfile, error);
    }
    return model;
}

svm_model* read_model_only(FILE* file, long format) {
    return readBodyOrExit(file, format, "model file");
}

void write_binary_model(const char* modelfile, svm_model* model) {
    if (verbosity >= 3) {
        printf("Writing model file...");
        fflush(stdout);
    }
    FILE* file = fopen(modelfile, "wb");
    if (!file) {
        perror(modelfile);
        svm_exit(1);
    }
    BodyWriter out(file, modelfile);
    char version[10] = {0};
    std::memcpy(version, SVM_MODEL_VERSION, sizeof(SVM_MODEL_VERSION) - 1);
    out.bytes(version, sizeof version);
    out.i32(SVM_BINARY_FORMAT);
    writeBody(out, model);
    if (fclose(file) != 0) failModel(modelfile, std::string("write error: ") + strerror(errno));
    if (verbosity >= 3) printf("done\n");
}

void write_model_only(FILE* file, svm_model* model) {
    BodyWriter out(file, "model file");
    writeBody(out, model);
}

}  // extern "C"
