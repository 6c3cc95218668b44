#ifndef RAVELO_SVMDENSE_BINARY_FORMAT_H
#define RAVELO_SVMDENSE_BINARY_FORMAT_H

/* The binary SVM model file: a 10-byte version field ("V6.01" and NUL bytes), an int32
 * format number (201 written, 200 or more accepted; sub-models follow each body when
 * format % 100 == 1), then one model body. Scalars are raw, in host byte order.
 *
 * Every function has C linkage. A file that cannot be opened, read or written, or that is
 * truncated or inconsistent (an unknown kernel type included, or bytes beyond the model that
 * its header announces), or that holds NaN or an infinity in a number that enters the scores
 * (b, a weight but the last, a kernel parameter the kernel uses, a support vector's coefficient
 * or value, the sigmoid of a model with sub-models), ends the process with a message naming the
 * file on standard error and exit status 1; no partly read model is ever returned. A fault found in
 * a sub-model section is located: the section's byte offset, what precedes it, and the sub-model
 * with its own offset.
 * Every count is checked against the bytes left in the file before anything is allocated for
 * it; a pipe is read whole first. */

#include <stdio.h>

#include "svmdense/svm_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Format number this code writes. */
#define SVM_BINARY_FORMAT 201

/* Reads the model file; returns a new model (release with free_model(model, 1)). Bytes after
 * the model's body (and its sub-models) are refused. */
svm_model* read_binary_model(const char* modelfile);
/* Reads one model body (and, when format % 100 == 1, its sub-models) from a stream
 * positioned at it. The stream must be seekable so the counts can be checked against the
 * bytes left. Whatever follows the body is left in the stream. */
svm_model* read_model_only(FILE* file, long format);
/* Writes the model file. A linear model with support vectors gets its weights recomputed
 * from them; one without support vectors (as read from a file) keeps its weights. */
void write_binary_model(const char* modelfile, svm_model* model);
/* Writes one model body with its sub-model section. */
void write_model_only(FILE* file, svm_model* model);

#ifdef __cplusplus
}
#endif

#endif
