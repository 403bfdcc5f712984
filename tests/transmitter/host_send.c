/* A host that loads libVectrel.so by path and sends through the exports found by name, with its
 * own callbacks for the certificate choice. Run by host_send.sh against nfse-homolog. */
#include "vectrel.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* Types for the three kinds of export looked up by name: the text form (input, environment,
   pointer to the reply), the file form (input path, output path, environment, out code) and the UI
   setter. */
typedef int32_t(VECTREL_CALL* TextFn)(const char*, int32_t, const char**);
typedef int32_t(VECTREL_CALL* FileFn)(const char*, const char*, int32_t, int32_t*);
typedef int32_t(VECTREL_CALL* SetUi)(const NfseUiCallbacks*);

/* Counts calls to choose; main compares it after each send to see whether the certificate dialog
   was shown. */
static int dialogs = 0;

static int32_t choose(void* context, const char* caption, int32_t columns, const char* const* headers,
                      int32_t rows, const char* const* cells, const char* box, int32_t* row, uint8_t* remember) {
    (void)context; (void)caption; (void)columns; (void)headers; (void)cells; (void)box;
    /* Answers with row 0 when there are rows and -1 otherwise, never ticks remember, and returns
       nonzero only when a row was given. */
    ++dialogs;
    *row = rows > 0 ? 0 : -1;
    *remember = 0;
    return rows > 0;
}

static void message(void* context, const char* text, int32_t icon) {
    (void)context;
    fprintf(stderr, "message box (%d): %s\n", icon, text);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: host_send LIBRARY MESSAGE.xml REPLY.xml\n");
        return 2;
    }
    /* RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails here
       and dlerror explains why. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    TextFn status = (TextFn)dlsym(library, "fncConsultarSituacaoLoteRps");
    TextFn statusV3 = (TextFn)dlsym(library, "fncConsultarSituacaoLoteRpsV3");
    FileFn statusPath = (FileFn)dlsym(library, "fncConsultarSituacaoLoteRpsPath");
    SetUi setUi = (SetUi)dlsym(library, "vectrelSetUserInterface");
    if (!status || !statusV3 || !statusPath || !setUi) {
        fprintf(stderr, "missing export\n");
        return 1;
    }
    /* Fields are the context (NULL here), then the chooser and the message callback; they are
       installed before any send so the dialog goes through them. */
    NfseUiCallbacks callbacks = {NULL, choose, message};
    setUi(&callbacks);
    int failures = 0;

    const char* result = NULL;
    /* Environment 2 must reach the service: the reply has to start with '<', and exactly one
       dialog must have been shown. */
    if (status("<a/>", 2, &result) != VECTREL_OK || !result || result[0] != '<' || dialogs != 1) {
        fprintf(stderr, "text form: %s (dialogs %d)\n", result ? result : "(null)", dialogs);
        ++failures;
    }
    if (status("<a/>", 0, &result) != VECTREL_OK ||
        strcmp(result, "-3 ERRO: Valor do par\xE2metro iTipo desconhecido pela Vectrel.dll") != 0) {
        fprintf(stderr, "unknown environment: %s\n", result);
        ++failures;
    }
    /* The V3 name must fail with the "-1 ERRO: " prefix and must not open the dialog again, so
       dialogs has to stay at 1. */
    if (statusV3("<a/>", 2, &result) != VECTREL_OK || strncmp(result, "-1 ERRO: ", 9) != 0 || dialogs != 1) {
        fprintf(stderr, "version 3: %s (dialogs %d)\n", result, dialogs);
        ++failures;
    }
    int32_t code = 99;
    /* code starts at 99, so success proves that the export set it to 0 rather than leaving it
       alone. */
    if (statusPath(argv[2], argv[3], 2, &code) != VECTREL_OK || code != 0) {
        fprintf(stderr, "file form: code %d\n", code);
        ++failures;
    }
    /* The callbacks point into this program, so they are removed before the library is closed. */
    setUi(NULL);
    dlclose(library);
    return failures ? 1 : 0;
}
