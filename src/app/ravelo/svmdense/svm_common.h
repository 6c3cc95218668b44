#ifndef RAVELO_SVMDENSE_SVM_COMMON_H
#define RAVELO_SVMDENSE_SVM_COMMON_H

/* SVM model records with dense feature vectors, their construction and release, kernels,
 * example scoring, and the SVM-light text model and training-file readers.
 *
 * Every function has C linkage but the model readers' two checks at the end.  Fatal errors (a
 * bad file, no memory) print a message on standard error and end the process with exit status
 * 1; they never return to the caller. */

#include <atomic>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version word of the model files this code reads and writes. */
#define SVM_MODEL_VERSION "V6.01"
/* Highest feature number the training-file readers accept. */
#define MAXFEATNUM 99999999
/* Size of the custom-kernel parameter text, NUL included. */
#define SVM_PARAM_U_SIZE 50

/* One sparse (feature number, value) pair; number 0 ends a list. */
typedef struct feature_pair {
    int32_t num;
    float value;
} feature_pair;

/* One dense feature vector, member of a singly linked list. */
typedef struct svm_svector {
    int32_t len;    /* number of values */
    float* values;  /* value i belongs to feature number i + 1 */
    double norm_sq; /* sum of squares of the values, summed in float */
    char* comment;  /* owned, NUL-terminated */
    int32_t kernel_id;
    struct svm_svector* next;
    double factor;
} svm_svector;

/* One training document or support vector. */
typedef struct svm_example {
    int32_t doc_id;
    int32_t query_id;
    double cost;
    int32_t slack_id;
    svm_svector* vectors;
} svm_example;

/* Kernel choice: 0 linear, 1 polynomial, 2 radial basis function, 3 sigmoid, 4 custom. */
typedef struct kernel_params {
    int32_t kernel_type;
    int32_t param_d;
    double param_g;
    double param_s;
    double param_r;
    char param_u[SVM_PARAM_U_SIZE];
} kernel_params;

typedef struct svm_model {
    int32_t num_sv; /* support vectors plus 1; position 0 of sv_examples/alpha is unused */
    int32_t spare_count;
    double b;
    struct svm_example** sv_examples;
    double* alpha;
    int32_t* sv_index;
    int32_t num_features;
    int32_t num_train_docs;
    kernel_params kernel_def;
    double spare_stats[6];
    double* weights; /* num_features + 1 entries; the last one takes no part in scoring */
    double spare_value;
    struct svm_model** submodels;
    int32_t num_submodels;
    double sig_a;
    double sig_b;
} svm_model;

/* Level of informational messages on standard output (0 at start: silent). */
extern int verbosity;
/* Counts kernel evaluations between two vectors. */
extern std::atomic<int> kernel_cache_statistic;  // kernel evaluations (any thread)

/* ---- Errors and memory ---- */

/* Ends the process with the status, as exit() does; every fatal error of this code ends here.
 * A build made for fuzzing (OVRA_FUZZ_EXIT_HOOK defined) calls the harness's
 * ovra_fuzz_exit(status) instead, which ends the reader, not the process. */
void svm_exit(int status) __attribute__((noreturn));

/* Prints "<file>: <message>" (just the message when file is null) on standard error and
 * exits with status 1. */
void svm_fatal_error(const char* file, const char* message);

/* Block of size bytes (at least one byte is allocated for size 0); ends the process with
 * "Out of memory!" when none can be had. Release with free(). */
void* my_malloc(size_t size);

/* ---- Vectors and examples ---- */

/* New vector of n values, all 0 except value(num - 1) for every pair of the list ended by
 * number 0; comment (null: empty) is copied. A pair numbered below 1 or above n is fatal. */
svm_svector* create_svector(const feature_pair* words, int32_t n, const char* comment,
                            double factor);
/* New vector holding a copy of the n floats (values may be null when n is 0). */
svm_svector* create_ns_svector(const float* values, int32_t n, const char* comment, double factor);
/* Copy of the whole list starting at vec (kernel_id 0, norm_sq recomputed); null for null. */
svm_svector* copy_svector(const svm_svector* vec);
/* Releases vec and the rest of its list; null is ignored. */
void free_svector(svm_svector* vec);
/* Hangs list b after the last vector of list a (nothing when a is null). */
void append_svector_list(svm_svector* a, svm_svector* b);

/* New example taking ownership of the vector list fvec. */
svm_example* create_example(int32_t doc_id, int32_t query_id, int32_t slack_id, double cost,
                            svm_svector* fvec);
/* Releases the example (and with deep set its vector list); null is ignored. */
void free_example(svm_example* example, int deep);

/* ---- Models ---- */

/* Clears counts and pointers of the model; b, kernel_def and the sigmoid stay. */
void zeromodel(svm_model* model);
/* Deep copy of the model. */
svm_model* copy_model(const svm_model* model);
/* Releases the model, its arrays and sub-models; with deep set also its support vectors.
 * Null is ignored. */
void free_model(svm_model* model, int deep);
/* Replaces the model's weights by the sum of alpha times the support vectors. */
void add_weight_vector_to_linear_model(svm_model* model);

/* ---- Scoring and kernels ---- */

/* Score of the example: the linear form for a linear model with weights, else the
 * support-vector sum minus b. */
double classify_example(const svm_model* model, const svm_example* ex);
/* Linear score: w.x - b, or with sub-models the sum of their sigmoid terms. */
double classify_example_linear(const svm_model* model, const svm_example* ex);
/* Kernel of two examples over their vectors of equal kernel_id. */
float kernel(const kernel_params* kernel_parm, const svm_example* a, const svm_example* b);
/* Kernel of two vectors; an unknown kernel type ends the process. */
float single_kernel(const kernel_params* kernel_parm, const svm_svector* a, const svm_svector* b);
/* The custom kernel: 1.0. */
double custom_kernel(const kernel_params* kernel_parm, const svm_svector* a, const svm_svector* b);
/* Length of the model's weight vector in the kernel's feature space (0 without SVs). */
double model_length_s(const svm_model* model, const kernel_params* kernel_parm);

/* ---- Dense vector arithmetic. Values missing from the shorter vector count as 0. ---- */

/* Dot product, products and sum in float. */
double sprod_ss(const svm_svector* a, const svm_svector* b);
/* New vectors of a's length: a + b, a - b, a * factor. */
svm_svector* add_ss(const svm_svector* a, const svm_svector* b);
svm_svector* sub_ss(const svm_svector* a, const svm_svector* b);
svm_svector* smult_s(const svm_svector* a, double factor);
/* Sum over the list of factor times vector; null gives an empty vector. */
svm_svector* add_list_ss(const svm_svector* a);
/* 1 when a's values equal b's (or both share one array), else 0. */
int featvec_eq(const svm_svector* a, const svm_svector* b);

/* Dot product of a dense double array (at least v's length) with v, in double. */
double sprod_ns(const double* w, const svm_svector* v);
/* w(i) += v.value(i) * factor. */
void add_vector_ns(double* w, const svm_svector* v, double factor);
/* Sets w(0) .. w(n) to 0. */
void clear_vector_n(double* w, long n);

int minl(int a, int b);
int maxl(int a, int b);
/* Processor time used, in hundredths of a second. */
int get_runtime(void);

/* ---- Text model and training files ---- */

/* Writes the SVM-light text model file; the model must hold its support vectors. */
void write_model(const char* modelfile, svm_model* model);
/* Reads an SVM-light text model file (read once, so a pipe serves as well); support vectors
 * get num_features values. An unknown kernel type, dense vectors needing more values than
 * the file's size can hold (beyond a small allowance for sparse lines), and NaN or an infinity
 * in b, a kernel parameter the kernel uses, a coefficient or a value (as float) are fatal. */
svm_model* read_model(const char* modelfile);
/* Reads a text training file (read once); *docs and *label are new arrays of *totdoc entries.
 * Vectors hold every value up to the highest feature number so far; more values in all than
 * the file's size can hold (beyond a small allowance for sparse lines) are fatal, and so is a
 * file that cannot be read (a directory). */
void read_documents(const char* docfile, svm_example*** docs, double** label, int32_t* totwords,
                    int32_t* totdoc);
/* Parses one training or model line in place. Returns 1, or 0 when the line holds no token
 * or its first token does not start with a number (the label). At most max_words_doc pairs
 * are stored in words, which must hold max_words_doc + 1 entries; *numwords is the number of
 * pairs plus 1.
 * *comment points into line (empty text when the line has none). Bad tokens are fatal. */
int parse_document(char* line, feature_pair* words, double* label, int32_t* queryid,
                   int32_t* slackid, double* costfactor, int32_t* numwords, int32_t max_words_doc,
                   char** comment);
/* Reads the binary training file; outputs as read_documents. Room is allocated for no more
 * records and values than the bytes of the file (of the data a pipe delivers) can hold; a file
 * that ends before its counted records ends the process at the first record missing. */
void read_binary_documents(const char* docfile, svm_example*** docs, double** label,
                           int32_t* totwords, int32_t* totdoc);
/* Reads one record of a binary training file into words (dim + 1 entries). Returns 1, or 0
 * after printing a reason. *comment is a new text (release with free) or null. */
int read_feature(FILE* file, feature_pair* words, double* label, int32_t target_type,
                 int32_t data_type, int32_t flags, int32_t* queryid, int32_t* slackid,
                 double* costfactor, int32_t* numwords, int32_t dim, char** comment);
/* Prints what a type id of the binary training file means. */
void typeid_verbose(int32_t id);
/* The first count numbers of the file as a new array (of count entries, at least one byte);
 * fewer is fatal. Memory grows with the numbers read, not with count. */
double* read_alphas(const char* alphafile, long count);
/* Scans a text file: lines, largest number of white-space characters in a line, longest
 * line (line end included). */
void nol_ll(const char* file, long* nol, long* wol, long* ll);
/* 1 for NUL or white space, else 0. */
int space_or_null(int c);

#ifdef __cplusplus
}

#include <string>

/* The model readers' (text and binary) check of a real number that enters the scores: "WHAT is
 * nan, not a finite PRECISIONnumber" (inf and -inf alike); empty for a finite value. */
std::string nonFiniteMessage(double value, const std::string& what, const char* precision = "");
/* nonFiniteMessage of the first kernel parameter that the kernel of k uses and that is not
 * finite ("the kernel parameter g" for RBF; s, then r for polynomial and sigmoid); empty when
 * there is none. */
std::string nonFiniteKernelParameter(const kernel_params& k);
#endif

#endif
