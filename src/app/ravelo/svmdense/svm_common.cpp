// The code of svm_common.h: the SVM model code's shared vectors, allocation and fatal errors.

#include "svmdense/svm_common.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

extern "C" {
// Output level read by the readers and writers here. At 1 or more they print progress, at 2 the
// model-reading messages, at 3 the binary header's flags, and at 4 each binary record's descriptor
// and comment.
int verbosity = 0;
// Counts every single_kernel call. Being atomic, the increment stays exact when kernels are
// evaluated from several threads.
std::atomic<int> kernel_cache_statistic(0);
}

namespace {

// Allocates through my_malloc, so it never returns null. A null text is copied as an empty string,
// which means every vector's comment can be passed to free.
char* copy_text(const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(my_malloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

// The sum of squares is accumulated in float and widened to double on return. It becomes norm_sq,
// which the radial-basis kernel uses.
double float_norm_sq(const float* v, int32_t n) {
    float s = 0;
    for (int32_t i = 0; i < n; ++i) s += v[i] * v[i];
    return s;
}

// A vector of n values, zero-filled, with the given comment and factor.
svm_svector* new_svector(int32_t n, const char* comment, double factor) {
    // The length is checked before anything is allocated. A length of 0 still gets a buffer,
    // because my_malloc turns a 0-byte request into 1 byte, so values is never null.
    if (n < 0) svm_fatal_error(nullptr, "Negative feature vector length");
    svm_svector* v = static_cast<svm_svector*>(my_malloc(sizeof(svm_svector)));
    v->len = n;
    v->values = static_cast<float*>(my_malloc(sizeof(float) * static_cast<size_t>(n)));
    // Zero-filling lets create_svector write only the features a line states; every other position
    // stays 0.
    std::memset(v->values, 0, sizeof(float) * static_cast<size_t>(n));
    v->norm_sq = 0;
    v->comment = copy_text(comment);
    v->kernel_id = 0;
    v->next = nullptr;
    v->factor = factor;
    return v;
}

// Lets two vectors of different lengths be combined as if the shorter were padded with zeros. For
// a b of length 2, index 3 reads as 0.
float value_or_zero(const svm_svector* v, int32_t i) {
    return i < v->len ? v->values[i] : 0.0f;
}

}  // namespace

extern "C" {

#ifdef OVRA_FUZZ_EXIT_HOOK
void ovra_fuzz_exit(int status) __attribute__((noreturn));
#endif

// Every exit of this code passes through here. With OVRA_FUZZ_EXIT_HOOK defined, control goes to
// ovra_fuzz_exit, declared noreturn, instead of exit.
void svm_exit(int status) {
#ifdef OVRA_FUZZ_EXIT_HOOK
    ovra_fuzz_exit(status);
#else
    exit(status);
#endif
}

void svm_fatal_error(const char* file, const char* message) {
    // Flushing stdout first makes progress text already printed appear before the error line on
    // stderr.
    fflush(stdout);
    if (file)
        fprintf(stderr, "%s: %s\n", file, message);
    else
        fprintf(stderr, "%s\n", message);
    svm_exit(1);
}

void* my_malloc(size_t size) {
    // A size of 0 is requested as 1 byte, so a successful call never returns null. Allocation
    // failure prints through perror and exits with status 1, so callers never test the result.
    void* p = malloc(size ? size : 1);
    if (!p) {
        perror("Out of memory!\n");
        svm_exit(1);
    }
    return p;
}

/* ---- Vectors and examples ---- */

svm_svector* create_svector(const feature_pair* words, int32_t n, const char* comment,
                            double factor) {
    // words ends at the pair whose num is 0. Feature numbers are 1-based: with n = 3, the pairs
    // {2:0.5} then {0} give the values [0, 0.5, 0].
    svm_svector* v = new_svector(n, comment, factor);
    for (const feature_pair* w = words; w->num != 0; ++w) {
        if (w->num < 1 || w->num > n) {
            // The vector is released before the fatal call, so a hooked exit that returns by
            // exception leaves nothing allocated.
            free_svector(v);
            svm_fatal_error(nullptr,
                            ("Feature number " + std::to_string(w->num) +
                             " lies outside the vector of " + std::to_string(n) + " values")
                                .c_str());
        }
        v->values[w->num - 1] = w->value;
    }
    // The norm is taken only once every stated value is in place.
    v->norm_sq = float_norm_sq(v->values, n);
    return v;
}

svm_svector* create_ns_svector(const float* values, int32_t n, const char* comment, double factor) {
    svm_svector* v = new_svector(n, comment, factor);
    // The copy is skipped for an empty vector, where values may be null.
    if (n > 0) std::memcpy(v->values, values, sizeof(float) * static_cast<size_t>(n));
    v->norm_sq = float_norm_sq(v->values, n);
    return v;
}

// Copies the whole chain in order. tail always points at the next field to fill, so each node is
// appended in one step. Each copy gets kernel_id 0, as create_ns_svector sets it.
svm_svector* copy_svector(const svm_svector* vec) {
    if (!vec) return nullptr;
    svm_svector* head = nullptr;
    svm_svector** tail = &head;
    for (; vec; vec = vec->next) {
        svm_svector* c = create_ns_svector(vec->values, vec->len, vec->comment, vec->factor);
        *tail = c;
        tail = &c->next;
    }
    return head;
}

// Frees each node of the chain together with its values and comment. A null chain does nothing.
void free_svector(svm_svector* vec) {
    while (vec) {
        svm_svector* next = vec->next;
        free(vec->values);
        free(vec->comment);
        free(vec);
        vec = next;
    }
}

// Walks to the last node of a and links b there without copying it, so b is then freed together
// with a. A null a leaves b unlinked.
void append_svector_list(svm_svector* a, svm_svector* b) {
    if (!a) return;
    while (a->next) a = a->next;
    a->next = b;
}

svm_example* create_example(int32_t doc_id, int32_t query_id, int32_t slack_id, double cost,
                            svm_svector* fvec) {
    // The example takes fvec as it is; free_example with deep set frees it.
    svm_example* ex = static_cast<svm_example*>(my_malloc(sizeof(svm_example)));
    ex->doc_id = doc_id;
    ex->query_id = query_id;
    ex->slack_id = slack_id;
    ex->cost = cost;
    ex->vectors = fvec;
    return ex;
}

// With deep at 0, only the example is freed and its vectors stay with whoever else holds them.
void free_example(svm_example* example, int deep) {
    if (!example) return;
    if (deep) free_svector(example->vectors);
    free(example);
}

/* ---- Models ---- */

void zeromodel(svm_model* model) {
    // Resets only counts and pointers. It frees nothing and leaves b, kernel_def and the sigmoid
    // fields as they are, which is why read_model clears the whole struct with memset first.
    model->num_sv = 0;
    model->sv_examples = nullptr;
    model->alpha = nullptr;
    model->sv_index = nullptr;
    model->num_features = 0;
    model->num_train_docs = 0;
    model->weights = nullptr;
    model->submodels = nullptr;
    model->num_submodels = 0;
}

// The struct is copied whole, then every pointer is cleared and refilled with fresh storage, so
// the copy never shares an array with the original.
svm_model* copy_model(const svm_model* model) {
    svm_model* m = static_cast<svm_model*>(my_malloc(sizeof(svm_model)));
    *m = *model;
    m->sv_examples = nullptr;
    m->alpha = nullptr;
    m->sv_index = nullptr;
    m->weights = nullptr;
    m->submodels = nullptr;
    // Slot 0 of sv_examples and alpha is unused. Support vectors occupy slots 1 to num_sv - 1, so
    // num_sv = 3 holds two of them.
    if (model->sv_examples && model->num_sv > 0) {
        size_t n = static_cast<size_t>(model->num_sv);
        m->sv_examples = static_cast<svm_example**>(my_malloc(sizeof(svm_example*) * n));
        m->alpha = static_cast<double*>(my_malloc(sizeof(double) * n));
        m->sv_examples[0] = nullptr;
        m->alpha[0] = 0.0;
        for (int32_t i = 1; i < model->num_sv; ++i) {
            m->alpha[i] = model->alpha[i];
            const svm_example* src = model->sv_examples[i];
            // Copied examples keep doc_id, query_id and cost, but their slack_id is set to 0.
            m->sv_examples[i] = src ? create_example(src->doc_id, src->query_id, 0, src->cost,
                                                     copy_svector(src->vectors))
                                    : nullptr;
        }
    }
    if (model->weights) {
        // weights holds num_features + 1 entries, indices 0 to num_features.
        size_t n = static_cast<size_t>(model->num_features) + 1;
        m->weights = static_cast<double*>(my_malloc(sizeof(double) * n));
        std::memcpy(m->weights, model->weights, sizeof(double) * n);
    }
    if (model->submodels && model->num_submodels > 0) {
        size_t n = static_cast<size_t>(model->num_submodels);
        m->submodels = static_cast<svm_model**>(my_malloc(sizeof(svm_model*) * n));
        // Sub-models are copied recursively; null entries stay null.
        for (size_t i = 0; i < n; ++i)
            m->submodels[i] = model->submodels[i] ? copy_model(model->submodels[i]) : nullptr;
    }
    return m;
}

// With deep set, the support-vector examples in slots 1 and up are freed together with their
// vectors. Sub-models are freed with the same deep flag.
void free_model(svm_model* model, int deep) {
    if (!model) return;
    if (model->sv_examples) {
        if (deep)
            for (int32_t i = 1; i < model->num_sv; ++i) free_example(model->sv_examples[i], 1);
        free(model->sv_examples);
    }
    free(model->alpha);
    free(model->sv_index);
    free(model->weights);
    if (model->submodels) {
        for (int32_t i = 0; i < model->num_submodels; ++i) free_model(model->submodels[i], deep);
        free(model->submodels);
    }
    free(model);
}

// Builds w as the sum, over support vectors, of alpha times the vector's factor times its values.
// For example, alpha 0.5, factor 2 and values [1, 3] add [1, 3] to w.
void add_weight_vector_to_linear_model(svm_model* model) {
    size_t n = static_cast<size_t>(model->num_features) + 1;
    double* w = static_cast<double*>(my_malloc(sizeof(double) * n));
    // clear_vector_n clears indices 0 to n, so all num_features + 1 entries start at zero.
    clear_vector_n(w, model->num_features);
    if (model->sv_examples) {
        for (int32_t i = 1; i < model->num_sv; ++i) {
            if (!model->sv_examples[i]) continue;
            for (const svm_svector* v = model->sv_examples[i]->vectors; v; v = v->next) {
                // Values past the model's features have no weight to go to.
                int32_t len = v->len < static_cast<int32_t>(n) ? v->len : static_cast<int32_t>(n);
                double f = v->factor * model->alpha[i];
                for (int32_t j = 0; j < len; ++j) w[j] += static_cast<double>(v->values[j]) * f;
            }
        }
    }
    // The old weights are freed only after the new array is complete.
    free(model->weights);
    model->weights = w;
}

/* ---- Scoring and kernels ---- */

double custom_kernel(const kernel_params*, const svm_svector*, const svm_svector*) {
    // Every pair of vectors gets the value 1.0 under this kernel.
    return 1.0;
}

// Dense dot product over the shorter length, which acts as padding with zeros. The sum is
// accumulated in float.
double sprod_ss(const svm_svector* a, const svm_svector* b) {
    int32_t n = a->len < b->len ? a->len : b->len;
    const float* x = a->values;
    const float* y = b->values;
    float sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += x[i] * y[i];
    return sum;
}

// kernel_type picks the formula, and every call adds one to kernel_cache_statistic. For type 1
// with s = 1, r = 1, d = 2 and a dot product of 3, the result is (3 + 1)^2 = 16. Type 2 forms the
// squared distance as norm_sq(a) + norm_sq(b) - 2·dot.
float single_kernel(const kernel_params* kp, const svm_svector* a, const svm_svector* b) {
    ++kernel_cache_statistic;
    switch (kp->kernel_type) {
        case 0:
            return static_cast<float>(sprod_ss(a, b));
        case 1:
            return static_cast<float>(
                pow(kp->param_s * sprod_ss(a, b) + kp->param_r, static_cast<double>(kp->param_d)));
        case 2:
            return static_cast<float>(
                exp(-kp->param_g * (a->norm_sq + b->norm_sq - 2 * sprod_ss(a, b))));
        case 3:
            return static_cast<float>(tanh(kp->param_s * sprod_ss(a, b) + kp->param_r));
        case 4:
            return static_cast<float>(custom_kernel(kp, a, b));
        default:
            // An unknown type is reported on stdout, not stderr, and ends the process with status
            // 1.
            printf("Error: Unknown kernel function\n");
            fflush(stdout);
            svm_exit(1);
    }
}

// Adds up the kernel over every pair of vectors from the two chains whose kernel_id values match,
// each term weighted by both factors; pairs with different ids add nothing. For example, a with
// one vector of factor 2 against b with two vectors of factor 1 gives 2·k1 + 2·k2.
float kernel(const kernel_params* kp, const svm_example* a, const svm_example* b) {
    double sum = 0;
    for (const svm_svector* u = a->vectors; u; u = u->next)
        for (const svm_svector* v = b->vectors; v; v = v->next)
            if (u->kernel_id == v->kernel_id)
                sum += u->factor * v->factor * single_kernel(kp, u, v);
    return static_cast<float>(sum);
}

double classify_example_linear(const svm_model* model, const svm_example* ex) {
    // With sub-models, the score is the sum, over non-null sub-models, of 1/(1 + exp(sig_a·s +
    // sig_b)), using this model's sigmoid. b is not subtracted, so the result lies between 0 and
    // the number of sub-models. Two sub-models with sig_a·s + sig_b = 0 give 0.5 + 0.5 = 1.
    if (model->num_submodels != 0 && model->submodels) {
        // Every sub-model takes part, the first one included.
        double sum = 0;
        for (int32_t i = 0; i < model->num_submodels; ++i) {
            const svm_model* sub = model->submodels[i];
            if (!sub) continue;
            double s = sub->weights ? classify_example_linear(sub, ex) : classify_example(sub, ex);
            sum += 1.0 / (1.0 + exp(model->sig_a * s + model->sig_b));
        }
        return sum;
    }
    if (!model->weights) return classify_example(model, ex);  // support-vector sum
    double sum = 0;
    for (const svm_svector* v = ex->vectors; v; v = v->next) {
        // Values past num_features are ignored. weights[i] pairs with values[i], which holds
        // feature i + 1.
        int32_t n = v->len < model->num_features ? v->len : model->num_features;
        double s = 0;
        for (int32_t i = 0; i < n; ++i) s += static_cast<double>(v->values[i]) * model->weights[i];
        sum += s * v->factor;
    }
    // b is subtracted once, after the weighted sums of all vectors.
    return sum - model->b;
}

// A linear model with weights goes to the weight path, which also handles sub-models. Otherwise
// the score is the sum of alpha[i]·K(sv_i, ex) over slots 1 to num_sv - 1, minus b.
double classify_example(const svm_model* model, const svm_example* ex) {
    if (model->kernel_def.kernel_type == 0 && model->weights)
        return classify_example_linear(model, ex);
    double sum = 0;
    if (model->sv_examples)
        for (int32_t i = 1; i < model->num_sv; ++i)
            if (model->sv_examples[i])
                sum += kernel(&model->kernel_def, model->sv_examples[i], ex) * model->alpha[i];
    return sum - model->b;
}

// The square root of the double sum of alpha_i·alpha_j·K(sv_i, sv_j), which is the length of the
// weight vector in the kernel's feature space. It costs (num_sv - 1)^2 kernel calls.
double model_length_s(const svm_model* model, const kernel_params* kp) {
    double sum = 0;
    if (!model->sv_examples) return 0.0;
    for (int32_t i = 1; i < model->num_sv; ++i)
        for (int32_t j = 1; j < model->num_sv; ++j)
            sum += model->alpha[j] * model->alpha[i] *
                   kernel(kp, model->sv_examples[i], model->sv_examples[j]);
    return sqrt(sum);
}

/* ---- Dense vector arithmetic ---- */

svm_svector* add_ss(const svm_svector* a, const svm_svector* b) {
    // The result has a's length: b's values beyond it are dropped, and missing ones count as 0.
    // For a = [1, 2] and b = [5], the result is [6, 2]. The comment is empty and the factor is 1.
    svm_svector* r = new_svector(a->len, "", 1.0);
    for (int32_t i = 0; i < a->len; ++i) r->values[i] = a->values[i] + value_or_zero(b, i);
    r->norm_sq = float_norm_sq(r->values, r->len);
    return r;
}

svm_svector* sub_ss(const svm_svector* a, const svm_svector* b) {
    svm_svector* r = new_svector(a->len, "", 1.0);
    for (int32_t i = 0; i < a->len; ++i) r->values[i] = a->values[i] - value_or_zero(b, i);
    r->norm_sq = float_norm_sq(r->values, r->len);
    return r;
}

// Scales by the given factor only; a's own factor is not applied, and the result's factor is 1.
svm_svector* smult_s(const svm_svector* a, double factor) {
    svm_svector* r = new_svector(a->len, "", 1.0);
    for (int32_t i = 0; i < a->len; ++i) r->values[i] = static_cast<float>(a->values[i] * factor);
    r->norm_sq = float_norm_sq(r->values, r->len);
    return r;
}

// Sums factor·values over the chain. The result has the first vector's length, because add_ss
// keeps the left operand's length. Each intermediate is freed once the next is built, and an empty
// list gives a vector of length 0.
svm_svector* add_list_ss(const svm_svector* a) {
    if (!a) return new_svector(0, "", 1.0);
    svm_svector* sum = smult_s(a, a->factor);
    for (const svm_svector* v = a->next; v; v = v->next) {
        svm_svector* scaled = smult_s(v, v->factor);
        svm_svector* next = add_ss(sum, scaled);
        free_svector(scaled);
        free_svector(sum);
        sum = next;
    }
    sum->factor = 1.0;
    return sum;
}

// Vectors sharing one values buffer count as equal without a comparison. Otherwise a's positions
// are compared against b padded with zeros, and b's values past a's length are not looked at: [1,
// 0] equals [1].
int featvec_eq(const svm_svector* a, const svm_svector* b) {
    if (a->values == b->values) return 1;
    for (int32_t i = 0; i < a->len; ++i)
        if (a->values[i] != value_or_zero(b, i)) return 0;
    return 1;
}

// w must have at least v->len entries.
double sprod_ns(const double* w, const svm_svector* v) {
    double sum = 0;
    for (int32_t i = 0; i < v->len; ++i) sum += static_cast<double>(v->values[i]) * w[i];
    return sum;
}

// w must have at least v->len entries; each value is added after multiplying by factor.
void add_vector_ns(double* w, const svm_svector* v, double factor) {
    for (int32_t i = 0; i < v->len; ++i) w[i] += v->values[i] * factor;
}

// Clears n + 1 entries, indices 0 to n, which matches arrays of num_features + 1.
void clear_vector_n(double* w, long n) {
    for (long i = 0; i <= n; ++i) w[i] = 0;
}

int minl(int a, int b) {
    return a < b ? a : b;
}
int maxl(int a, int b) {
    return a > b ? a : b;
}

int get_runtime(void) {
    return static_cast<int>(clock() * 100.0 / 1000000.0);
}

}  // extern "C"

// A finite value gives an empty string, which is how callers test for a problem. precision is
// placed directly before "number", so it must end with a space, as "single-precision " does.
std::string nonFiniteMessage(double value, const std::string& what, const char* precision) {
    if (std::isfinite(value)) return std::string();
    const char* name = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    return what + " is " + name + ", not a finite " + precision + "number";
}

std::string nonFiniteKernelParameter(const kernel_params& k) {
    // The parameters enter the scores only for the kernels that use them.
    if (k.kernel_type == 2) return nonFiniteMessage(k.param_g, "the kernel parameter g");
    if (k.kernel_type != 1 && k.kernel_type != 3) return std::string();
    // For kernel types 1 and 3, s is checked before r, and only the first non-finite one is
    // reported.
    const std::string s = nonFiniteMessage(k.param_s, "the kernel parameter s");
    return s.empty() ? nonFiniteMessage(k.param_r, "the kernel parameter r") : s;
}

/* ---- Text model and training files ---- */

namespace {

std::string str(long long v) {
    return std::to_string(v);
}

// abort follows so the compiler can treat the function as never returning.
[[noreturn]] void fatal(const char* file, const std::string& message) {
    svm_fatal_error(file, message.c_str());
    abort();  // not reached
}

struct FileCloser {
    // Used as the deleter of FilePtr, so an open file is closed on every way out of its scope; a
    // null stream is skipped.
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Owns a model being read until it is handed to the caller, so that no way out of a reader
// leaves it behind (a fuzzing build turns the fatal exits into exceptions).
struct ModelUnderConstruction {
    svm_model* model;
    // free_model ignores null, so after release the destructor frees nothing.
    ~ModelUnderConstruction() { free_model(model, 1); }
    svm_model* release() {
        svm_model* m = model;
        model = nullptr;
        return m;
    }
};

// Owns the documents being read, and their labels, until they are handed to the caller.
struct DocsUnderConstruction {
    svm_example** docs = nullptr;
    double* labels = nullptr;
    long count = 0;  // documents stored so far
    // Only the first count slots hold examples; the slots after them were never filled and are not
    // touched.
    ~DocsUnderConstruction() {
        for (long i = 0; i < count; ++i) free_example(docs[i], 1);
        free(docs);
        free(labels);
    }
    // The slots are not cleared, because count alone limits what the destructor frees.
    void allocate(size_t slots) {
        docs = static_cast<svm_example**>(my_malloc(sizeof(svm_example*) * slots));
        labels = static_cast<double*>(my_malloc(sizeof(double) * slots));
    }
    // The fields are reset so the destructor frees nothing that has been handed over.
    void handOver(svm_example*** outDocs, double** outLabels) {
        *outDocs = docs;
        *outLabels = labels;
        docs = nullptr;
        labels = nullptr;
        count = 0;
    }
};

FILE* openOrExit(const char* name, const char* mode) {
    FILE* f = fopen(name, mode);
    if (!f) {
        // perror prints the file name followed by the system's reason.
        perror(name);
        svm_exit(1);
    }
    return f;
}

// The rest of the open stream f of the file name, then f is closed; a read error ends the
// process with a message naming the file.
std::string readRest(FILE* f, const char* name) {
    std::string text;
    char buf[65536];
    size_t n;
    // Reads in 64 KiB chunks. Catching bad_alloc turns input too large to hold into a message
    // naming the file.
    try {
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    } catch (const std::bad_alloc&) {
        fclose(f);
        fatal(name, "not enough memory to hold the file");
    }
    const bool failed = ferror(f) != 0;
    // errno is saved before fclose, which could change it.
    const int err = errno;
    fclose(f);
    if (failed) fatal(name, std::string("read error: ") + strerror(err));
    return text;
}

// The whole file, read once (so that a pipe works as well as a file); a file that cannot be
// opened or read ends the process with a message naming it.
std::string readWholeFile(const char* name) {
    // The file is opened in text mode, then read whole and closed by readRest.
    return readRest(openOrExit(name, "r"), name);
}

// Lines, largest number of white-space characters (NUL included) in a line and longest line
// (line end included) of a text; a last line without a line end counts as well.
void scanLines(const std::string& text, long* nol, long* wol, long* ll) {
    // lines starts at 1 and each newline adds 1. Tracing "a b\nc" gives 2 lines, 2 white-space
    // characters at most (the newline counts), and a longest line of 4 bytes.
    long lines = 1, maxWhite = 0, maxLen = 0, white = 0, len = 0;
    for (char ch : text) {
        const int c = static_cast<unsigned char>(ch);
        ++len;
        if (space_or_null(c)) ++white;
        if (c == '\n') {
            ++lines;
            if (white > maxWhite) maxWhite = white;
            if (len > maxLen) maxLen = len;
            white = len = 0;
        }
    }
    if (white > maxWhite) maxWhite = white;
    if (len > maxLen) maxLen = len;
    *nol = lines;
    *wol = maxWhite;
    *ll = maxLen;
}

// Copies the line at *pos of text, line end included, into buf (cap bytes, NUL-terminated)
// and moves *pos past it; false at the end of the text. A line that does not fit is fatal.
bool readLine(const std::string& text, size_t* pos, char* buf, size_t cap, const char* file) {
    // A line of n bytes needs n + 2 ≤ cap. A buffer of the longest line plus 2, as the readers
    // allocate, therefore always fits: cap 10 takes lines of up to 8 bytes.
    if (*pos >= text.size()) return false;
    size_t end = text.find('\n', *pos);
    end = end == std::string::npos ? text.size() : end + 1;
    const size_t n = end - *pos;
    if (n + 1 >= cap) fatal(file, "line longer than the " + str(cap - 2) + " characters expected");
    std::memcpy(buf, text.data() + *pos, n);
    buf[n] = '\0';
    *pos = end;
    return true;
}

// Dense vectors hold every value up to their highest feature number, however few of them a
// sparse line states. The values of all vectors a text file yields are bounded by its size:
// a written-out value takes more than one byte of text. Small files may state sparse vectors
// up to this many values in all.
const long long kSparseAllowance = 1 << 20;

// Every byte of the text plus kSparseAllowance. A 1000-byte file may yield 1000 + 1048576 dense
// values in all.
long long valueBudget(const std::string& text) {
    return static_cast<long long>(text.size()) + kSparseAllowance;
}

// A whole integer token: optional sign and digits, nothing after them. Fits in int32.
bool wholeInt(const char* s, long* out) {
    // Leading white space is refused because strtol would skip it. The int32 bounds are checked on
    // top of ERANGE because long may be wider. "12x" fails and "-3" passes.
    if (!*s || isspace(static_cast<unsigned char>(*s))) return false;
    char* end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (end == s || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = v;
    return true;
}

// A whole real token: nothing after the number.
bool wholeReal(const char* s, double* out) {
    // There is no range check here. strtod also accepts forms such as "inf" and "nan", so
    // non-finite values pass this test.
    if (!*s || isspace(static_cast<unsigned char>(*s))) return false;
    char* end;
    double v = strtod(s, &end);
    if (end == s || *end != '\0') return false;
    *out = v;
    return true;
}

[[noreturn]] void lineError(const char* message, const char* line) {
    // Prints the message followed by the offending line, then exits with status 1.
    fflush(stdout);
    fprintf(stderr, "%s\nLINE: %s\n", message, line);
    svm_exit(1);
}

// The integer that starts a header line of the text model; the rest of the line is skipped.
long headerLong(const char* line, const char* file, const char* what) {
    // Only the leading integer is read; trailing text such as "# kernel type" is ignored, and
    // leading white space is accepted.
    char* end;
    errno = 0;
    long v = strtol(line, &end, 10);
    if (end == line || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        fatal(file, std::string("cannot read the ") + what + " in the model header");
    return v;
}

double headerReal(const char* line, const char* file, const char* what) {
    // Non-finite values are not checked here; callers that need a finite value use finiteOrExit.
    char* end;
    double v = strtod(line, &end);
    if (end == line) fatal(file, std::string("cannot read the ") + what + " in the model header");
    return v;
}

// A real number of a model that enters its scores: NaN and the infinities are fatal.
void finiteOrExit(double value, const char* file, const std::string& what,
                  const char* precision = "") {
    if (!std::isfinite(value)) fatal(file, nonFiniteMessage(value, what, precision));
}

// A value of a binary training file in the given type, as double; false when it cannot be read.
bool readTyped(FILE* f, int32_t type, double* out) {
    // Type 3 reads an int32, type 4 a float, and any other type an 8-byte double, all raw in host
    // byte order. typeSize must give the same sizes.
    if (type == 3) {
        int32_t v;
        if (fread(&v, 4, 1, f) != 1) return false;
        *out = v;
    } else if (type == 4) {
        float v;
        if (fread(&v, 4, 1, f) != 1) return false;
        *out = v;
    } else {
        double v;
        if (fread(&v, 8, 1, f) != 1) return false;
        *out = v;
    }
    return true;
}

long typeSize(int32_t type) {
    // Byte size of one value of the type, matching readTyped; the binary reader uses it to size
    // records.
    return type == 3 || type == 4 ? 4 : 8;
}

void reasonOnly(const char* message) {
    // Only prints the reason; read_feature then returns 0 and its caller ends the process.
    fflush(stdout);
    fprintf(stderr, "%s\n", message);
}

}  // namespace

extern "C" {

int space_or_null(int c) {
    // NUL counts as white space, so scanLines also counts NUL bytes in its per-line white-space
    // maximum.
    return c == 0 || isspace(static_cast<unsigned char>(c)) ? 1 : 0;
}

void nol_ll(const char* file, long* nol, long* wol, long* ll) {
    // Reads the whole file and reports the same counts that the text readers use to size their
    // buffers.
    scanLines(readWholeFile(file), nol, wol, ll);
}

// Writes NULs into line. Returns 0 for a blank line or a first token that is not a number.
// Otherwise returns 1, with words ended by a num of 0 and numwords set to the pair count plus 1.
// "1 qid:3 2:0.5 #x" gives label 1, queryid 3, words {2:0.5} then {0}, numwords 2 and comment "x".
int parse_document(char* line, feature_pair* words, double* label, int32_t* queryid,
                   int32_t* slackid, double* costfactor, int32_t* numwords, int32_t max_words_doc,
                   char** comment) {
    *queryid = 0;
    *slackid = 0;
    *costfactor = 1.0;
    // The first '#' ends the data and starts the comment; a line end ends the text.
    const size_t n = strlen(line);
    char* note = nullptr;
    for (size_t i = 0; i < n; ++i) {
        // Scanning stops at the first \r or \n; a '#' that comes before it has already been
        // handled.
        if (line[i] == '\n' || line[i] == '\r') {
            line[i] = '\0';
            break;
        }
        if (line[i] == '#' && !note) {
            line[i] = '\0';
            note = line + i + 1;
        }
    }
    *comment = note ? note : line + strlen(line);

    char* p = line;
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) return 0;
    char* tokenEnd = p;
    while (*tokenEnd && !isspace(static_cast<unsigned char>(*tokenEnd))) ++tokenEnd;
    const std::string first(p, tokenEnd);
    // A colon in the first token would make it a feature pair, so a line without a label is
    // refused.
    if (first.find(':') != std::string::npos) lineError("Line must start with label or 0!!!", line);
    // The label is the real number at the start of the line (what follows it in the first
    // token is ignored); a first token that does not start with a number gives 0.
    char* labelEnd;
    const double lab = strtod(first.c_str(), &labelEnd);
    if (labelEnd == first.c_str()) return 0;
    *label = lab;

    int32_t stored = 0;
    long previous = 0;
    p = tokenEnd;
    std::string token;
    // At most max_words_doc pairs are stored; qid, sid and cost tokens do not count toward the
    // cap.
    while (stored < max_words_doc) {
        while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
        if (!*p) break;
        char* start = p;
        while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
        token.assign(start, p);
        long iv;
        double dv;
        size_t colon = token.find(':');
        // The prefixes are tried in order. A "qid:" token whose rest is not a whole integer falls
        // through to the pair test, which "qid" fails, and that ends the run.
        if (token.compare(0, 4, "qid:") == 0 && wholeInt(token.c_str() + 4, &iv)) {
            *queryid = static_cast<int32_t>(iv);
        } else if (token.compare(0, 4, "sid:") == 0 && wholeInt(token.c_str() + 4, &iv)) {
            if (iv < 1) lineError("Slack-id must be greater or equal to 1!!!", line);
            *slackid = static_cast<int32_t>(iv);
        } else if (token.compare(0, 5, "cost:") == 0 && wholeReal(token.c_str() + 5, &dv)) {
            *costfactor = dv;
        } else if (colon != std::string::npos && colon > 0 &&
                   wholeInt(token.substr(0, colon).c_str(), &iv) &&
                   wholeReal(token.c_str() + colon + 1, &dv)) {
            if (iv < 1) lineError("Feature numbers must be larger or equal to 1!!!", line);
            // Strictly increasing numbers, so a repeated feature number is refused as well.
            if (iv <= previous) lineError("Features must be in increasing order!!!", line);
            previous = iv;
            words[stored].num = static_cast<int32_t>(iv);
            // The value is narrowed to float; a value beyond float's range becomes an infinity,
            // which read_model checks.
            words[stored].value = static_cast<float>(dv);
            ++stored;
        } else {
            fflush(stdout);
            fprintf(stderr, "Cannot parse feature/value pair!!!\n'%s' in LINE: %s\n", token.c_str(),
                    line);
            svm_exit(1);
        }
    }
    words[stored].num = 0;
    *numwords = stored + 1;
    return 1;
}

// Writes the header lines, then one line for each vector of each support vector. A line's
// coefficient is alpha times that vector's factor, followed by all its values written densely as
// j:value, zeros included. Reading the file back gives one support vector per line, with factor 1.
void write_model(const char* modelfile, svm_model* model) {
    if (verbosity >= 1) {
        printf("Writing model file...");
        fflush(stdout);
    }
    if (!model->sv_examples && model->num_sv > 1)
        fatal(modelfile, "the model holds no support vectors to write");
    FILE* f = openOrExit(modelfile, "w");
    long vectors = 0;
    for (int32_t i = 1; model->sv_examples && i < model->num_sv; ++i)
        if (model->sv_examples[i])
            for (const svm_svector* v = model->sv_examples[i]->vectors; v; v = v->next) ++vectors;
    const kernel_params& k = model->kernel_def;
    fprintf(f, "SVM-light Version %s\n", SVM_MODEL_VERSION);
    fprintf(f, "%ld # kernel type\n", static_cast<long>(k.kernel_type));
    fprintf(f, "%ld # kernel parameter -d \n", static_cast<long>(k.param_d));
    fprintf(f, "%.8g # kernel parameter -g \n", k.param_g);
    fprintf(f, "%.8g # kernel parameter -s \n", k.param_s);
    fprintf(f, "%.8g # kernel parameter -r \n", k.param_r);
    // param_u is written directly before '#'; read_model takes everything before the first '#' as
    // the custom kernel text.
    fprintf(f, "%.*s# kernel parameter -u \n", SVM_PARAM_U_SIZE - 1, k.param_u);
    fprintf(f, "%ld # highest feature index \n", static_cast<long>(model->num_features));
    fprintf(f, "%ld # number of training documents \n", static_cast<long>(model->num_train_docs));
    // The count written is the number of vector lines plus 1, not num_sv, since a support vector
    // may hold several vectors.
    fprintf(f, "%ld # number of support vectors plus 1 \n", vectors + 1);
    fprintf(f, "%.8g # threshold b, each following line is a SV (starting with alpha*y)\n",
            model->b);
    for (int32_t i = 1; model->sv_examples && i < model->num_sv; ++i) {
        if (!model->sv_examples[i]) continue;
        for (const svm_svector* v = model->sv_examples[i]->vectors; v; v = v->next) {
            // Coefficients are written with 32 significant digits, values with 8.
            fprintf(f, "%.32g ", model->alpha[i] * v->factor);
            for (int32_t j = 0; j < v->len; ++j)
                fprintf(f, "%ld:%.8g ", static_cast<long>(j + 1),
                        static_cast<double>(v->values[j]));
            fprintf(f, "#%s\n", v->comment ? v->comment : "");
        }
    }
    bool failed = ferror(f) != 0;
    // ferror is checked before fclose, since fclose's own flush can also fail.
    if (fclose(f) != 0 || failed) fatal(modelfile, std::string("write error: ") + strerror(errno));
    if (verbosity >= 1) printf("done\n");
}

// Reads the whole text once. The line counts then size every buffer, and each header line is
// checked in fixed order before the support-vector storage is allocated.
svm_model* read_model(const char* modelfile) {
    if (verbosity >= 2) {
        printf("Reading model...");
        fflush(stdout);
    }
    const std::string text = readWholeFile(modelfile);
    long lines, white, longest;
    scanLines(text, &lines, &white, &longest);
    // Two bytes more than the longest line, which is what readLine requires.
    std::string buffer(static_cast<size_t>(longest) + 2, '\0');
    char* line = &buffer[0];
    // A line with w white-space characters has at most w + 1 tokens, one of them the label, so the
    // at most w + 2 pairs that parse_document may store, plus the terminator, fit in w + 12.
    std::vector<feature_pair> words(static_cast<size_t>(white) + 12);
    size_t pos = 0;

    // The first line must start with "SVM-light Version ", which is 18 characters.
    if (!readLine(text, &pos, line, buffer.size(), modelfile) ||
        strncmp(line, "SVM-light Version ", 18) != 0)
        fatal(modelfile, "Version of model-file does not match version of svm_classify!");
    {
        const char* word = line + 18;
        // The version word is compared whole, so a longer word that merely starts with the
        // expected version fails.
        size_t len = strcspn(word, " \t\r\n");
        if (len != strlen(SVM_MODEL_VERSION) || strncmp(word, SVM_MODEL_VERSION, len) != 0)
            fatal(modelfile, "Version of model-file does not match version of svm_classify!");
    }
    // From here on, owner frees the model on every fatal way out.
    ModelUnderConstruction owner{static_cast<svm_model*>(my_malloc(sizeof(svm_model)))};
    svm_model* m = owner.model;
    // memset clears the fields zeromodel leaves alone, such as b, kernel_def and the sigmoid,
    // before they are set.
    std::memset(m, 0, sizeof(svm_model));
    zeromodel(m);
    kernel_params& k = m->kernel_def;
    // Reads the next header line; if the file ends first, the error names the value that was
    // expected.
    auto next = [&](const char* what) {
        if (!readLine(text, &pos, line, buffer.size(), modelfile))
            fatal(modelfile, std::string("file ends early before the ") + what);
        return line;
    };
    k.kernel_type = static_cast<int32_t>(headerLong(next("kernel type"), modelfile, "kernel type"));
    if (k.kernel_type < 0 || k.kernel_type > 4)
        fatal(modelfile, "unknown kernel type " + str(k.kernel_type) +
                             " (0 linear, 1 polynomial, 2 radial basis, 3 sigmoid, 4 custom)");
    k.param_d = static_cast<int32_t>(headerLong(next("parameter d"), modelfile, "parameter d"));
    k.param_g = headerReal(next("parameter g"), modelfile, "parameter g");
    k.param_s = headerReal(next("parameter s"), modelfile, "parameter s");
    k.param_r = headerReal(next("parameter r"), modelfile, "parameter r");
    {
        // The custom kernel text is everything before the first '#', spaces included.
        const char* text = next("parameter u");
        const char* hash = strchr(text, '#');
        if (!hash) fatal(modelfile, "cannot read the parameter u in the model header");
        size_t len = static_cast<size_t>(hash - text);
        // The text plus its NUL must fit in SVM_PARAM_U_SIZE bytes.
        if (len > SVM_PARAM_U_SIZE - 1)
            fatal(modelfile, "custom kernel text of " + str(static_cast<long long>(len)) +
                                 " characters exceeds its " + str(SVM_PARAM_U_SIZE - 1) +
                                 "-character field");
        std::memcpy(k.param_u, text, len);
        k.param_u[len] = '\0';
    }
    long nf = headerLong(next("highest feature index"), modelfile, "highest feature index");
    if (nf < 0 || nf > MAXFEATNUM)
        fatal(modelfile, "highest feature index " + str(nf) + " outside 0 .. " + str(MAXFEATNUM));
    m->num_features = static_cast<int32_t>(nf);
    m->num_train_docs = static_cast<int32_t>(headerLong(next("number of training documents"),
                                                        modelfile, "number of training documents"));
    long numSV =
        headerLong(next("number of support vectors"), modelfile, "number of support vectors");
    // Every support vector has a line of its own after the 11 header lines.
    if (numSV < 0 || numSV - 1 > lines - 11)
        fatal(modelfile, "number of support vectors plus 1 " + str(numSV) +
                             " does not match the lines of the file");
    m->num_sv = static_cast<int32_t>(numSV);
    // numSV 3 with nf 1000 needs 2 × 1000 = 2000 values, which must stay within the file's bytes
    // plus the allowance.
    const long long denseValues = (numSV > 1 ? numSV - 1 : 0) * static_cast<long long>(nf);
    if (denseValues > valueBudget(text))
        fatal(modelfile, str(numSV - 1) + " support vectors of " + str(nf) +
                             " features need more values than the file's " +
                             str(static_cast<long long>(text.size())) + " bytes can hold");
    m->b = headerReal(next("threshold b"), modelfile, "threshold b");
    finiteOrExit(m->b, modelfile, "the threshold b");
    // The kernel parameters are tested only once the kernel type is known, since each type uses
    // different ones.
    const std::string badParameter = nonFiniteKernelParameter(k);
    if (!badParameter.empty()) fatal(modelfile, badParameter);

    // At least one slot, so slot 0 exists even when numSV is 0.
    size_t slots = static_cast<size_t>(numSV > 0 ? numSV : 1);
    m->sv_examples = static_cast<svm_example**>(my_malloc(sizeof(svm_example*) * slots));
    m->alpha = static_cast<double*>(my_malloc(sizeof(double) * slots));
    for (size_t i = 0; i < slots; ++i) {
        m->sv_examples[i] = nullptr;
        m->alpha[i] = 0;
    }
    // One scratch buffer of nf values, cleared for each support vector; it stays empty when there
    // are none.
    std::vector<float> values(numSV > 1 ? static_cast<size_t>(nf) : 0);
    for (long i = 1; i < numSV; ++i) {
        if (!readLine(text, &pos, line, buffer.size(), modelfile))
            fatal(modelfile, "file ends early in support vector " + str(i));
        // Kept because parse_document writes NULs into line; the error message needs the line as
        // read.
        const std::string original = line;
        double alpha = 0;
        int32_t qid, sid, nwords;
        double cost;
        char* comment;
        if (!parse_document(line, words.data(), &alpha, &qid, &sid, &cost, &nwords,
                            static_cast<int32_t>(white) + 2, &comment)) {
            printf("\nParsing error while reading model file in SV %ld!\n%s", i, original.c_str());
            svm_exit(1);
        }
        if (!std::isfinite(alpha))
            finiteOrExit(alpha, modelfile, "the coefficient of support vector " + str(i));
        std::fill(values.begin(), values.end(), 0.0f);
        for (int32_t j = 0; words[j].num != 0; ++j) {
            if (words[j].num > nf)
                fatal(modelfile, "feature number " + str(words[j].num) + " in support vector " +
                                     str(i) + " exceeds the highest feature index " + str(nf));
            // A value beyond the range of float is stored as an infinity.
            if (!std::isfinite(words[j].value))
                finiteOrExit(
                    words[j].value, modelfile,
                    "the value of feature " + str(words[j].num) + " in support vector " + str(i),
                    "single-precision ");
            // parse_document guarantees num is at least 1, so the index is never negative.
            values[static_cast<size_t>(words[j].num - 1)] = words[j].value;
        }
        m->alpha[i] = alpha;
        // Each support vector is stored densely with num_features values, doc_id -1, factor 1 and
        // its own comment copied.
        m->sv_examples[i] = create_example(
            -1, 0, 0, 0.0, create_ns_svector(values.data(), m->num_features, comment, 1.0));
    }
    if (verbosity >= 2) printf("OK. (%d support vectors read)\n", m->num_sv - 1);
    return owner.release();
}

// Reads the text file whole and parses one document per line. Lines starting with '#' are skipped,
// and any other line that does not parse, a blank one included, ends the process.
void read_documents(const char* docfile, svm_example*** docs, double** label, int32_t* totwords,
                    int32_t* totdoc) {
    if (verbosity >= 1) {
        printf("Scanning examples...");
        fflush(stdout);
    }
    const std::string text = readWholeFile(docfile);
    long lines, white, longest;
    scanLines(text, &lines, &white, &longest);
    if (verbosity >= 1) printf("done\n");
    // Every document takes a line of its own, so lines + 2 slots always suffice.
    const size_t capacity = static_cast<size_t>(lines) + 2;
    DocsUnderConstruction out;
    out.allocate(capacity);
    std::string buffer(static_cast<size_t>(longest) + 2, '\0');
    char* line = &buffer[0];
    std::vector<feature_pair> words(static_cast<size_t>(white) + 12);
    size_t pos = 0;
    if (verbosity >= 1) {
        printf("Reading examples into memory...");
        fflush(stdout);
    }
    std::vector<float> values;
    long dnum = 0;
    int32_t features = 0;
    long long denseValues = 0;
    const long long budget = valueBudget(text);
    while (readLine(text, &pos, line, buffer.size(), docfile)) {
        if (line[0] == '#') continue;
        const std::string original = line;
        double lab = 0;
        int32_t qid, sid, nwords;
        double cost;
        char* comment;
        if (!parse_document(line, words.data(), &lab, &qid, &sid, &cost, &nwords,
                            static_cast<int32_t>(white) + 2, &comment)) {
            printf("\nParsing error in line %ld!\n%s", dnum, original.c_str());
            svm_exit(1);
        }
        out.labels[dnum] = lab;
        // The pair before the terminator has the highest number, since numbers increase. features
        // only grows, so a document gets as many values as the largest number seen so far: after a
        // document reaching 5, one reaching 3 also gets 5 values.
        if (nwords > 1 && words[nwords - 2].num > features) {
            features = words[nwords - 2].num;
            if (features > MAXFEATNUM) {
                printf("\nMaximum feature number exceeds limit defined in MAXFEATNUM!\n");
                printf("LINE: %s\n", original.c_str());
                svm_exit(1);
            }
        }
        // The running total is checked against the budget before this document's values are
        // allocated.
        denseValues += features;
        if (denseValues > budget)
            fatal(docfile, "dense vectors of up to " + str(features) + " values for " +
                               str(dnum + 1) + " documents need more values than the file's " +
                               str(static_cast<long long>(text.size())) + " bytes can hold");
        values.assign(static_cast<size_t>(features), 0.0f);
        for (int32_t j = 0; words[j].num != 0; ++j)
            values[static_cast<size_t>(words[j].num - 1)] = words[j].value;
        // doc_id is the document's position among documents; skipped comment lines do not count.
        out.docs[dnum] = create_example(static_cast<int32_t>(dnum), qid, sid, cost,
                                        create_ns_svector(values.data(), features, comment, 1.0));
        // count grows only after the example is stored, so the destructor frees exactly what
        // exists.
        out.count = ++dnum;
        if (verbosity >= 1 && dnum % 100 == 0) {
            printf("%ld..", dnum);
            fflush(stdout);
        }
    }
    if (verbosity >= 1) printf("OK. (%ld examples read)\n", dnum);
    out.handOver(docs, label);
    *totwords = features;
    *totdoc = static_cast<int32_t>(dnum);
}

void typeid_verbose(int32_t id) {
    switch (id) {
        case 3:
            printf("Will read 'int' type target values\n");
            break;
        case 4:
            printf("Will read 'float' type target values\n");
            break;
        case 5:
            printf("Will read 'double' type target values\n");
            break;
        default:
            printf("Default type-id. Will read double type target values\n");
    }
}

// A record holds the label in the target type and dim values in the data type. Then, by flag, come
// an int32 query id (0x2), an int32 slack id (0x4), a cost in the data type (0x8) and a
// NUL-terminated comment (0x10). words receives features 1 to dim and a terminator. On failure the
// function returns 0 after printing the reason.
int read_feature(FILE* file, feature_pair* words, double* label, int32_t target_type,
                 int32_t data_type, int32_t flags, int32_t* queryid, int32_t* slackid,
                 double* costfactor, int32_t* numwords, int32_t dim, char** comment) {
    *comment = nullptr;
    // An error already set on the stream fails the record before anything is read.
    if (ferror(file)) {
        reasonOnly("Unexpected error, unable to read all features");
        return 0;
    }
    if (!readTyped(file, target_type, label)) {
        reasonOnly("Unable to read label");
        return 0;
    }
    for (int32_t i = 0; i < dim; ++i) {
        double v;
        if (!readTyped(file, data_type, &v)) {
            reasonOnly("Unable to read feature vector element");
            return 0;
        }
        words[i].num = i + 1;
        words[i].value = static_cast<float>(v);
    }
    *queryid = 0;
    *slackid = 0;
    *costfactor = 1.0;
    if (flags & 0x2) {
        if (fread(queryid, 4, 1, file) != 1) {
            reasonOnly("Unable to read feature vector element");
            return 0;
        }
    }
    if (flags & 0x4) {
        printf(" in slack id");
        if (fread(slackid, 4, 1, file) != 1) {
            reasonOnly("Unable to read feature vector element");
            return 0;
        }
    }
    if (flags & 0x8) {
        if (!readTyped(file, data_type, costfactor)) {
            reasonOnly("Unable to read costfactor");
            return 0;
        }
    }
    if (verbosity >= 4) {
        printf("Read descriptor Label=%f, Cost=%f, Query=%ld\n", *label, *costfactor,
               static_cast<long>(*queryid));
        fflush(stdout);
    }
    if (flags & 0x10) {
        char* text = nullptr;
        size_t size = 0;
        // getdelim reads up to and including the NUL into a buffer it allocates. The caller
        // receives that buffer through comment and must free it.
        ssize_t got = getdelim(&text, &size, '\0', file);
        if (got <= 0) {
            free(text);
            reasonOnly("Unable to read comment string");
            return 0;
        }
        *comment = text;
        if (verbosity >= 4) {
            printf("Read %d chars, alloted numchars %d", static_cast<int>(got),
                   static_cast<int>(size));
            fflush(stdout);
            printf(" Comment=%s#\n", text);
            fflush(stdout);
        }
    }
    words[dim].num = 0;
    *numwords = dim + 1;
    return 1;
}

// The header is five int32 values (flags, data type, target type, record count, vector length),
// followed by count records that read_feature parses.
void read_binary_documents(const char* docfile, svm_example*** docs, double** label,
                           int32_t* totwords, int32_t* totdoc) {
    FilePtr file(openOrExit(docfile, "rb"));
    // Every count is checked against the bytes of the file before anything is allocated for
    // it. A pipe or device has no size: its data are read whole first (as far as they go)
    // and the copy is parsed.
    long long size = -1;
    std::string copy;
    {
        struct stat st;
        // Only a regular file reports a size that can be trusted.
        if (fstat(fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
    }
    if (size < 0) {
        // release hands the stream to readRest, which closes it.
        copy = readRest(file.release(), docfile);
        if (copy.empty()) fatal(docfile, "Unable to read version number");
        // The copy is read through fmemopen, so the rest of the code reads it like the file; copy
        // has to stay alive while file is open.
        file.reset(fmemopen(&copy[0], copy.size(), "rb"));
        if (!file) fatal(docfile, "cannot buffer the training data");
        size = static_cast<long long>(copy.size());
    }
    FILE* f = file.get();
    auto header = [&](const char* message) {
        int32_t v;
        if (fread(&v, 4, 1, f) != 1) fatal(docfile, message);
        return v;
    };
    const int32_t flags = header("Unable to read version number");
    if (verbosity >= 3) printf("Version number %x = %d \n", flags, flags);
    const int32_t dataType = header("Unable to read data type id");
    const int32_t targetType = header("Unable to read target type id");
    if (verbosity >= 1) {
        typeid_verbose(dataType);
        typeid_verbose(targetType);
    }
    const int32_t count = header("Unable to read number of feature");
    const int32_t dim = header("Unable to read feature vector length");
    if (verbosity >= 1) printf("Feature length %d, Feature count %d\n", dim, count);
    if (dim > MAXFEATNUM) {
        printf("\nMaximum feature number exceeds limit defined in MAXFEATNUM!\n");
        svm_exit(1);
    }
    if (dim < 0) fatal(docfile, "negative feature vector length " + str(dim));
    if (count < 0) fatal(docfile, "negative number of records " + str(count));
    // The header's counts are not trusted for memory: the records and values that the bytes
    // left in the file can hold bound what is allocated. A file that holds fewer records than
    // its count ends the run when the first missing record is read, as any short record does.
    const long long record = typeSize(targetType) +
                             static_cast<long long>(dim) * typeSize(dataType) +
                             (flags & 0x2 ? 4 : 0) + (flags & 0x4 ? 4 : 0) +
                             (flags & 0x8 ? typeSize(dataType) : 0) + (flags & 0x10 ? 1 : 0);
    // The 20 header bytes are taken off. For a 1000-byte file and 12-byte records (an int32 label
    // and two float values), left is 980 and at most 81 records fit.
    const long long left = std::max(size - 20, 0LL);
    const long long fit = std::min(static_cast<long long>(count), left / record);
    const size_t slots = static_cast<size_t>(fit) + 1;
    DocsUnderConstruction out;
    out.allocate(slots);
    // Pairs for the values a record can have before the file ends (read_feature stores each
    // value it reads, also of a record that the file cuts short).
    const long long readable = std::min(static_cast<long long>(dim), left / typeSize(dataType));
    // With a count of 0 no record is read, so no pairs are needed.
    std::vector<feature_pair> words(count > 0 ? static_cast<size_t>(readable) + 1 : 0);
    if (verbosity >= 2) {
        printf("Reading examples into memory...");
        fflush(stdout);
    }
    long dnum = 0;
    // Reading stops at the end of the stream or after count records, whichever comes first.
    while (!feof(f) && dnum < count) {
        double lab;
        int32_t qid, sid, nwords;
        double cost;
        char* comment;
        if (!read_feature(f, words.data(), &lab, targetType, dataType, flags, &qid, &sid, &cost,
                          &nwords, dim, &comment)) {
            printf("\nParsing error in vector %ld!\n", dnum);
            svm_exit(1);
        }
        out.labels[dnum] = lab;
        // create_svector copies the comment, so the buffer from read_feature is freed next;
        // without the 0x10 flag it is null.
        svm_svector* vector = create_svector(words.data(), dim, comment, 1.0);
        free(comment);
        out.docs[dnum] = create_example(static_cast<int32_t>(dnum), qid, sid, cost, vector);
        out.count = ++dnum;
        if (verbosity >= 2 && dnum % 100 == 0) {
            printf("%ld..", dnum);
            fflush(stdout);
        }
    }
    file.reset();
    if (verbosity >= 1) printf("OK. (%ld examples read)\n", dnum);
    out.handOver(docs, label);
    *totwords = dim;
    *totdoc = static_cast<int32_t>(dnum);
}

// Reads count white-space-separated reals with fscanf. Fewer is fatal, extra values are ignored,
// and a count of 0 returns a 1-byte allocation.
double* read_alphas(const char* alphafile, long count) {
    if (count < 0) fatal(alphafile, "negative number of alphas " + str(count));
    FilePtr file(openOrExit(alphafile, "r"));
    if (verbosity >= 1) {
        printf("Reading alphas...");
        fflush(stdout);
    }
    // The values are collected as they are read, so a count larger than the file holds
    // costs no memory.
    std::vector<double> values;
    double v;
    while (static_cast<long>(values.size()) < count && fscanf(file.get(), "%lf", &v) == 1)
        values.push_back(v);
    file.reset();
    if (static_cast<long>(values.size()) < count)
        fatal(alphafile, "Not enough values in alpha file!");
    double* alpha = static_cast<double*>(my_malloc(sizeof(double) * static_cast<size_t>(count)));
    // Here the number of values read equals count, so the copy fills the whole array.
    if (count > 0) std::memcpy(alpha, values.data(), sizeof(double) * values.size());
    if (verbosity >= 1) printf("done\n");
    return alpha;
}

}  // extern "C"
