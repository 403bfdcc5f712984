/* Sigilla: signing of ABRASF NFS-e messages and NF-e access keys.
 *
 * Ownership: every argument belongs to the caller and is only read (or, for a line list, changed)
 * during the call; a null text reads as an empty text. The signed texts of fncAssinarXML and
 * fncAssinarXMLidx and the texts of sigillaLinesText belong to the caller, who releases them with
 * sigillaFreeText. Every other result text belongs to the library; how long it stays valid is
 * said at its function.
 *
 * Every function returns a status: 0 when the call ran to its end (rejections and errors of the
 * work included, which come back in the result), or SIGILLA_E_UNEXPECTED when an error escaped it.
 * Texts are Windows-1252. A null result pointer is allowed: the call runs and nothing is stored.
 * Booleans are one byte; any non-zero value is true. The functions are not reentrant: call one at a
 * time. A signing call may ask the user (see nfse_ui.h).
 */
#ifndef SIGILLA_H
#define SIGILLA_H

#include <stdint.h>

#include "nfse_ui.h"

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

/* The host's line list: the document a text export signs, one entry per line. */
typedef struct SigillaLines SigillaLines;

SIGILLA_API SigillaLines* SIGILLA_CALL sigillaLinesCreate(void);
SIGILLA_API void SIGILLA_CALL sigillaLinesFree(SigillaLines* list); /* null does nothing */
SIGILLA_API void SIGILLA_CALL sigillaLinesClear(SigillaLines* list);
/* Appends a copy of the line; returns its index, or -1. */
SIGILLA_API int32_t SIGILLA_CALL sigillaLinesAdd(SigillaLines* list, const char* line);
SIGILLA_API int32_t SIGILLA_CALL sigillaLinesCount(const SigillaLines* list);
/* The line at index, or null; valid until the list changes or is freed. */
SIGILLA_API const char* SIGILLA_CALL sigillaLinesGet(const SigillaLines* list, int32_t index);
/* Replaces the lines with the text split at CR LF, at a lone CR and at a lone LF. */
SIGILLA_API int32_t SIGILLA_CALL sigillaLinesSetText(SigillaLines* list, const char* text);
/* Every line followed by CR LF; free it with sigillaFreeText. */
SIGILLA_API char* SIGILLA_CALL sigillaLinesText(const SigillaLines* list);
/* Releases a text the library handed over; null does nothing. */
SIGILLA_API void SIGILLA_CALL sigillaFreeText(char* text);

/* Signing. On entry *result is set to null (whatever it held is not released). Afterwards it
 * holds, to be freed with sigillaFreeText: the signed document, every line ended by CR LF (the list
 * then holds its lines); or "-2  Usuário cancelou a operação de assinatura" (in Windows-1252) and CR LF when no
 * certificate was chosen (the list then holds that one line); or "-1  Erro durante assinatura da
 * NFe" after any error (the list unchanged). batch true signs LoteRps, false the first InfRps. */
SIGILLA_API int32_t SIGILLA_CALL fncAssinarXML(SigillaLines* document, uint8_t batch, char** result);
/* As fncAssinarXML with the certificate given by its row in the store (-1: the remembered default
 * or the dialog); the batch flag stays as the last fncAssinarXML/fncAssinarXMLPath call set it. */
SIGILLA_API int32_t SIGILLA_CALL fncAssinarXMLidx(SigillaLines* document, int32_t certificate, char** result);
/* Signs the file in place. *result: 1 signed (the file replaced atomically), -1 not signed (no
 * certificate chosen, or an error; the file unchanged), -3 no file at the path. */
SIGILLA_API int32_t SIGILLA_CALL fncAssinarXMLPath(const char* path, uint8_t batch, int32_t* result);
SIGILLA_API int32_t SIGILLA_CALL fncAssinarXMLPathidx(const char* path, int32_t certificate, int32_t* result);

/* Registers the host's windows for the certificate choice and message boxes (copied; null returns
 * to the built-in terminal or non-interactive behaviour). */
SIGILLA_API int32_t SIGILLA_CALL sigillaSetUserInterface(const NfseUiCallbacks* callbacks);

/* Component-object entry points: the library serves no class and registers nothing. */
SIGILLA_API int32_t SIGILLA_CALL DllRegisterServer(void);
SIGILLA_API int32_t SIGILLA_CALL DllUnregisterServer(void);
SIGILLA_API int32_t SIGILLA_CALL DllGetClassObject(const void* classId, const void* interfaceId, void** object);
SIGILLA_API int32_t SIGILLA_CALL DllCanUnloadNow(void);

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
