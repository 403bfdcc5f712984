/* Sigilla: signing of ABRASF NFS-e messages and NF-e access keys.
 *
 * Ownership: every text argument belongs to the caller and is only read during the call; a null
 * text reads as an empty text. Every result text belongs to the library: the caller reads or
 * copies it and never frees it. How long each result stays valid is said at its function.
 *
 * Every function returns a status: 0 when the call ran to its end (rejections included, which come
 * back in the result), or SIGILLA_E_UNEXPECTED when an error escaped it. Texts are Windows-1252.
 * A null result pointer is allowed: the call runs and nothing is stored. Booleans are one byte;
 * any non-zero value is true.
 */
#ifndef SIGILLA_H
#define SIGILLA_H

#include <stdint.h>

#if defined(__i386__)
#define SIGILLA_CALL __attribute__((stdcall))
#else
#define SIGILLA_CALL
#endif

#define SIGILLA_API __attribute__((visibility("default")))

#define SIGILLA_OK 0
/* 0x8000FFFF (E_UNEXPECTED) as a signed 32-bit value. */
#define SIGILLA_E_UNEXPECTED (-2147418113)

#ifdef __cplusplus
extern "C" {
#endif

/* NF-e access keys. The composers check the fields in a fixed order and store in *result either the
 * key (the fields joined exactly as passed, plus the check digit when bDV is true) or a message
 * that begins with a minus sign and its code. Rejection messages of the fields are constants, valid
 * while the library is loaded; every other result (the key, the "-1" text, a check digit) stays
 * valid until the next call of fncGeraChave_v110, fncGeraChave_v200 or fncDVNFe on the same
 * thread. */

/* Layout 1.10: cUF, AAMM, CNPJ, mod, serie, nNF, cNF. */
SIGILLA_API int32_t SIGILLA_CALL fncGeraChave_v110(const char* cUF, const char* AAMM, const char* CNPJ,
                                                   const char* mod, const char* serie, const char* nNF,
                                                   const char* cNF, uint8_t bDV, const char** result);

/* Layout 2.00: cUF, AAMM, CNPJ, mod, serie, nNF, tpEmis, cNF. */
SIGILLA_API int32_t SIGILLA_CALL fncGeraChave_v200(const char* cUF, const char* AAMM, const char* CNPJ,
                                                   const char* mod, const char* serie, const char* nNF,
                                                   const char* tpEmis, const char* cNF, uint8_t bDV,
                                                   const char** result);

/* Modulo-11 check digit of a key given without it, as a one-character text ("0" for an empty
 * key). A character other than a decimal digit gives SIGILLA_E_UNEXPECTED and stores nothing. */
SIGILLA_API int32_t SIGILLA_CALL fncDVNFe(const char* chave, const char** result);

#ifdef __cplusplus
}
#endif

#endif
