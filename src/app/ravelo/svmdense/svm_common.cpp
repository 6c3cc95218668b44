#include "svmdense/svm_common.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern "C" {
int verbosity = 0;
int kernel_cache_statistic = 0;
}

namespace {

char* copy_text(const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(my_malloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

double float_norm_sq(const float* v, int32_t n) {
    float s = 0;
    for (int32_t i = 0; i < n; ++i) s += v[i] * v[i];
    return s;
}

// A vector of n values, zero-filled, with the given comment and factor.
svm_svector* new_svector(int32_t n, const char* comment, double factor) {
    if (n < 0) svm_fatal_error(nullptr, "Negative feature vector length");
    svm_svector* v = static_cast<svm_svector*>(my_malloc(sizeof(svm_svector)));
    v->len = n;
    v->values = static_cast<float*>(my_malloc(sizeof(float) * static_cast<size_t>(n)));
    std::memset(v->values, 0, sizeof(float) * static_cast<size_t>(n));
    v->norm_sq = 0;
    v->comment = copy_text(comment);
    v->kernel_id = 0;
    v->next = nullptr;
    v->factor = factor;
    return v;
}

float value_or_zero(const svm_svector* v, int32_t i) {
    return i < v->len ? v->values[i] : 0.0f;
}

}  // namespace

extern "C" {

void svm_fatal_error(const char* file, const char* message) {
    fflush(stdout);
    if (file)
        fprintf(stderr, "%s: %s\n", file, message);
    else
        fprintf(stderr, "%s\n", message);
    exit(1);
}

void* my_malloc(size_t size) {
    void* p = malloc(size ? size : 1);
    if (!p) {
        perror("Out of memory!\n");
        exit(1);
    }
    return p;
}

/* ---- Vectors and examples ---- */

svm_svector* create_svector(const feature_pair* words, int32_t n, const char* comment,
                            double factor) {
    svm_svector* v = new_svector(n, comment, factor);
    for (const feature_pair* w = words; w->num != 0; ++w) {
        if (w->num < 1 || w->num > n) {
            free_svector(v);
            svm_fatal_error(nullptr,
                            ("Feature number " + std::to_string(w->num) +
                             " lies outside the vector of " + std::to_string(n) + " values")
                                .c_str());
        }
        v->values[w->num - 1] = w->value;
    }
    v->norm_sq = float_norm_sq(v->values, n);
    return v;
}

svm_svector* create_ns_svector(const float* values, int32_t n, const char* comment, double factor) {
    svm_svector* v = new_svector(n, comment, factor);
    if (n > 0) std::memcpy(v->values, values, sizeof(float) * static_cast<size_t>(n));
    v->norm_sq = float_norm_sq(v->values, n);
    return v;
}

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

void free_svector(svm_svector* vec) {
    while (vec) {
        svm_svector* next = vec->next;
        free(vec->values);
        free(vec->comment);
        free(vec);
        vec = next;
    }
}

void append_svector_list(svm_svector* a, svm_svector* b) {
    if (!a) return;
    while (a->next) a = a->next;
    a->next = b;
}

svm_example* create_example(int32_t doc_id, int32_t query_id, int32_t slack_id, double cost,
                            svm_svector* fvec) {
    svm_example* ex = static_cast<svm_example*>(my_malloc(sizeof(svm_example)));
    ex->doc_id = doc_id;
    ex->query_id = query_id;
    ex->slack_id = slack_id;
    ex->cost = cost;
    ex->vectors = fvec;
    return ex;
}

void free_example(svm_example* example, int deep) {
    if (!example) return;
    if (deep) free_svector(example->vectors);
    free(example);
}

/* ---- Models ---- */

void zeromodel(svm_model* model) {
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

svm_model* copy_model(const svm_model* model) {
    svm_model* m = static_cast<svm_model*>(my_malloc(sizeof(svm_model)));
    *m = *model;
    m->sv_examples = nullptr;
    m->alpha = nullptr;
    m->sv_index = nullptr;
    m->weights = nullptr;
    m->submodels = nullptr;
    if (model->sv_examples && model->num_sv > 0) {
        size_t n = static_cast<size_t>(model->num_sv);
        m->sv_examples = static_cast<svm_example**>(my_malloc(sizeof(svm_example*) * n));
        m->alpha = static_cast<double*>(my_malloc(sizeof(double) * n));
        m->sv_examples[0] = nullptr;
        m->alpha[0] = 0.0;
        for (int32_t i = 1; i < model->num_sv; ++i) {
            m->alpha[i] = model->alpha[i];
            const svm_example* src = model->sv_examples[i];
            m->sv_examples[i] = src ? create_example(src->doc_id, src->query_id, 0, src->cost,
                                                     copy_svector(src->vectors))
                                    : nullptr;
        }
    }
    if (model->weights) {
        size_t n = static_cast<size_t>(model->num_features) + 1;
        m->weights = static_cast<double*>(my_malloc(sizeof(double) * n));
        std::memcpy(m->weights, model->weights, sizeof(double) * n);
    }
    if (model->submodels && model->num_submodels > 0) {
        size_t n = static_cast<size_t>(model->num_submodels);
        m->submodels = static_cast<svm_model**>(my_malloc(sizeof(svm_model*) * n));
        for (size_t i = 0; i < n; ++i)
            m->submodels[i] = model->submodels[i] ? copy_model(model->submodels[i]) : nullptr;
    }
    return m;
}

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

void add_weight_vector_to_linear_model(svm_model* model) {
    size_t n = static_cast<size_t>(model->num_features) + 1;
    double* w = static_cast<double*>(my_malloc(sizeof(double) * n));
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
    free(model->weights);
    model->weights = w;
}

/* ---- Scoring and kernels ---- */

double custom_kernel(const kernel_params*, const svm_svector*, const svm_svector*) {
    return 1.0;
}

double sprod_ss(const svm_svector* a, const svm_svector* b) {
    int32_t n = a->len < b->len ? a->len : b->len;
    const float* x = a->values;
    const float* y = b->values;
    float sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += x[i] * y[i];
    return sum;
}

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
            printf("Error: Unknown kernel function\n");
            fflush(stdout);
            exit(1);
    }
}

float kernel(const kernel_params* kp, const svm_example* a, const svm_example* b) {
    double sum = 0;
    for (const svm_svector* u = a->vectors; u; u = u->next)
        for (const svm_svector* v = b->vectors; v; v = v->next)
            if (u->kernel_id == v->kernel_id)
                sum += u->factor * v->factor * single_kernel(kp, u, v);
    return static_cast<float>(sum);
}

double classify_example_linear(const svm_model* model, const svm_example* ex) {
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
        int32_t n = v->len < model->num_features ? v->len : model->num_features;
        double s = 0;
        for (int32_t i = 0; i < n; ++i) s += static_cast<double>(v->values[i]) * model->weights[i];
        sum += s * v->factor;
    }
    return sum - model->b;
}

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

svm_svector* smult_s(const svm_svector* a, double factor) {
    svm_svector* r = new_svector(a->len, "", 1.0);
    for (int32_t i = 0; i < a->len; ++i) r->values[i] = static_cast<float>(a->values[i] * factor);
    r->norm_sq = float_norm_sq(r->values, r->len);
    return r;
}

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

int featvec_eq(const svm_svector* a, const svm_svector* b) {
    if (a->values == b->values) return 1;
    for (int32_t i = 0; i < a->len; ++i)
        if (a->values[i] != value_or_zero(b, i)) return 0;
    return 1;
}

double sprod_ns(const double* w, const svm_svector* v) {
    double sum = 0;
    for (int32_t i = 0; i < v->len; ++i) sum += static_cast<double>(v->values[i]) * w[i];
    return sum;
}

void add_vector_ns(double* w, const svm_svector* v, double factor) {
    for (int32_t i = 0; i < v->len; ++i) w[i] += v->values[i] * factor;
}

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
