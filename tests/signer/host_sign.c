/* A host that loads libSigilla.so by path and signs through the exports found by name: it builds
 * its line list with the library's functions, answers the certificate choice through its own
 * callbacks and releases every text it receives through the library. */
#include "sigilla.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Declares a local variable named after the export and returns 1 from main when dlsym finds
   nothing. It can therefore only be used inside main, after library is set. Later calls by these
   names go through the loaded pointers, because the locals hide any linked symbol of the same
   name. */
#define FIND(type, name)                                                                                     \
    type name = (type)dlsym(library, #name);                                                                 \
    if (!name) {                                                                                             \
        fprintf(stderr, "missing export %s\n", #name);                                                       \
        return 1;                                                                                            \
    }

typedef SigillaLines*(SIGILLA_CALL* LinesCreate)(void);
typedef void(SIGILLA_CALL* LinesFree)(SigillaLines*);
typedef int32_t(SIGILLA_CALL* LinesAdd)(SigillaLines*, const char*);
typedef int32_t(SIGILLA_CALL* LinesCount)(const SigillaLines*);
typedef const char*(SIGILLA_CALL* LinesGet)(const SigillaLines*, int32_t);
typedef void(SIGILLA_CALL* FreeText)(char*);
typedef int32_t(SIGILLA_CALL* Assinar)(SigillaLines*, uint8_t, char**);
typedef int32_t(SIGILLA_CALL* SetUi)(const NfseUiCallbacks*);

static int dialogs = 0;

/* Answers the certificate table: the dialog counter lets main check that signing asked exactly
   once. For any shape other than 6 columns with at least one row, it returns 0. Otherwise it
   returns 1 after choosing the first row with remember cleared. */
static int32_t choose(void* context, const char* caption, int32_t columns, const char* const* headers,
                      int32_t rows, const char* const* cells, const char* box, int32_t* row, uint8_t* remember) {
    (void)context; (void)caption; (void)headers; (void)cells; (void)box;
    ++dialogs;
    if (columns != 6 || rows < 1) return 0;
    *row = 0;
    *remember = 0;
    return 1;
}

/* Only logs the text and icon number to stderr. */
static void message(void* context, const char* text, int32_t icon) {
    (void)context;
    fprintf(stderr, "message box (%d): %s\n", icon, text);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: host_sign LIBRARY OUTPUT.xml\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    FIND(LinesCreate, sigillaLinesCreate)
    FIND(LinesFree, sigillaLinesFree)
    FIND(LinesAdd, sigillaLinesAdd)
    FIND(LinesCount, sigillaLinesCount)
    FIND(LinesGet, sigillaLinesGet)
    FIND(FreeText, sigillaFreeText)
    FIND(Assinar, fncAssinarXML)
    FIND(SetUi, sigillaSetUserInterface)

    NfseUiCallbacks callbacks = {NULL, choose, message};
    /* Signing asks for the certificate through choose, so the callbacks must be registered before
       fncAssinarXML. */
    if (sigillaSetUserInterface(&callbacks) != SIGILLA_OK) return 1;

    /* The document goes in as four lines, each added through the library's own list functions. */
    SigillaLines* lines = sigillaLinesCreate();
    sigillaLinesAdd(lines, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    sigillaLinesAdd(lines, "<ConsultarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">");
    sigillaLinesAdd(lines, "<Prestador><Cnpj>99999999000191</Cnpj></Prestador><Protocolo>1</Protocolo>");
    sigillaLinesAdd(lines, "</ConsultarLoteRpsEnvio>");

    /* Preset to a non-null text that does not start with '<', so a call that stores nothing fails
       the check below. */
    char* result = (char*)"not touched";
    int32_t status = fncAssinarXML(lines, 0, &result);
    int failures = 0;
    /* Success needs all of these: an OK status, a result starting with '<', and exactly one
       certificate dialog. */
    if (status != SIGILLA_OK || !result || result[0] != '<' || dialogs != 1) {
        fprintf(stderr, "signing failed: status %d, dialogs %d, result %s\n", status, dialogs,
                result ? result : "(null)");
        ++failures;
    } else {
        size_t length = strlen(result);
        /* The signed text must end with CR LF. */
        if (length < 2 || strcmp(result + length - 2, "\r\n") != 0) {
            fprintf(stderr, "result does not end with CR LF\n");
            ++failures;
        }
        /* After signing, the list must hold the signed document's lines: three lines, the first
           starting with the declaration. */
        if (sigillaLinesCount(lines) != 3 || strncmp(sigillaLinesGet(lines, 0), "<?xml", 5) != 0) {
            fprintf(stderr, "the list does not hold the signed document's lines\n");
            ++failures;
        }
        FILE* out = fopen(argv[2], "wb");
        /* fclose is checked as well, since buffered data may fail to reach the file only when it
           is closed. */
        if (!out || fwrite(result, 1, length, out) != length || fclose(out) != 0) {
            fprintf(stderr, "cannot write %s\n", argv[2]);
            ++failures;
        }
    }
    /* Every text received is released through the library. The calls with NULL check that null is
       accepted by both release functions. */
    sigillaFreeText(result);
    sigillaFreeText(NULL);
    sigillaLinesFree(lines);
    sigillaLinesFree(NULL);
    /* Clears the callbacks before the library is unloaded. */
    sigillaSetUserInterface(NULL);
    dlclose(library);
    return failures ? 1 : 0;
}
