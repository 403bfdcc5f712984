/* A host that loads libSigilla.so by path and calls the access-key functions by name. */
#include "sigilla.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* Pointer types matching the exports with the library's calling convention. The 1.10 composer
   takes seven texts and the 2.00 composer eight, each followed by a check-digit flag byte and a
   pointer that receives the result text. */
typedef int32_t(SIGILLA_CALL* GeraChave110)(const char*, const char*, const char*, const char*, const char*,
                                            const char*, const char*, uint8_t, const char**);
typedef int32_t(SIGILLA_CALL* GeraChave200)(const char*, const char*, const char*, const char*, const char*,
                                            const char*, const char*, const char*, uint8_t, const char**);
typedef int32_t(SIGILLA_CALL* DVNFe)(const char*, const char**);

static int failures = 0;

/* Counts a mismatch of status or text instead of stopping, so every call gets reported. */
static void expect(int32_t status, int32_t expectedStatus, const char* text, const char* expected,
                   const char* what) {
    if (status != expectedStatus || strcmp(text, expected) != 0) {
        fprintf(stderr, "%s: status %d, text \"%s\"; expected %d, \"%s\"\n", what, status, text,
                expectedStatus, expected);
        ++failures;
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: host_keys PATH/libSigilla.so\n");
        return 2;
    }
    /* RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
       than at the first call. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    GeraChave110 gera110 = (GeraChave110)dlsym(library, "fncGeraChave_v110");
    GeraChave200 gera200 = (GeraChave200)dlsym(library, "fncGeraChave_v200");
    DVNFe dvNFe = (DVNFe)dlsym(library, "fncDVNFe");
    if (!gera110 || !gera200 || !dvNFe) {
        fprintf(stderr, "missing export\n");
        return 1;
    }

    /* Starts with a valid empty text, so expect never reads an unset pointer. */
    const char* result = "";
    int32_t status =
        gera110("35", "1612", "58716523000119", "55", "000", "000043990", "187017606", 1, &result);
    expect(status, 0, result, "35161258716523000119550000000439901870176068", "v110 with check digit");
    /* Any non-zero byte is true. */
    status =
        gera200("33", "2608", "00074569004784", "55", "010", "002095756", "1", "91482915", 0xFE, &result);
    expect(status, 0, result, "33260800074569004784550100020957561914829153", "v200 with check digit");
    status = gera200("33", "2608", "00074569004784", "55", "010", "002095756", "1", "91482915", 0, &result);
    expect(status, 0, result, "3326080007456900478455010002095756191482915", "v200 without check digit");

    /* Rejections in Windows-1252, one blank after the code in 1.10, two in 2.00. */
    status = gera110("35", "1612", "58716523000119", "55", "000", "000043990", "187017606x", 1, &result);
    expect(status, 0, result,
           "-3 ERRO: C\xf3"
           "digo Num\xe9rico que comp\xf5"
           "e a Chave de Acesso Inv\xe1lido!",
           "v110 rejection");
    /* A null field is read as an empty text, so the state-code check fails with -5. */
    status = gera200(NULL, "1612", "58716523000119", "55", "000", "000043990", "1", "87017606", 1, &result);
    expect(status, 0, result, "-5  ERRO: UF Inv\xe1lida!", "v200 rejection of a null cUF");

    status = dvNFe("123", &result);
    expect(status, 0, result, "6", "check digit");
    /* A non-digit makes fncDVNFe return an error status and leave the result pointer alone. The
       expected code is SIGILLA_E_UNEXPECTED, which keys_test.cpp pins to this value. */
    result = "untouched";
    status = dvNFe("12a", &result);
    expect(status, (int32_t)-2147418113, result, "untouched", "check digit of a letter");

    dlclose(library);
    if (failures == 0) printf("host_keys: all calls as expected\n");
    /* The process exits 0 only when every call matched. */
    return failures == 0 ? 0 : 1;
}
