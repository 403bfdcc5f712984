/* Vectrel: sends signed ABRASF NFS-e messages to the municipal web service as SOAP 1.1 over HTTPS,
 * with the taxpayer's certificate from the store as TLS client certificate.
 *
 * Ownership: every argument belongs to the caller and is only read during the call; a null text
 * reads as an empty text. Result texts belong to the library: the caller copies what it needs and
 * never frees them. A result text stays valid until the next call of any Vectrel function on the
 * same thread; the "-3" text is a constant. A null result pointer is allowed.
 *
 * Every function returns a status: 0 when the call ran to its end (failures of the transmission
 * included, which come back as a result text or code), or VECTREL_E_UNEXPECTED when an error
 * escaped it. Texts and paths are Windows-1252 (a path that is valid UTF-8 is taken as it is).
 * The functions are not reentrant: call one at a time. A call may ask the user for the
 * certificate (see nfse_ui.h).
 *
 * iTipo: 1 production, 2 homologation; any other value sends nothing and answers
 * "-3 ERRO: Valor do parâmetro iTipo desconhecido pela Vectrel.dll".
 *
 * Text form, fncOPERATION and fncOPERATIONV3 (message, iTipo, result): *result points to the
 * service's reply (the outputXML text, "" when the service sent none) or to an error text that
 * begins with "-1 ERRO: Exception disparada durante transmissão. Mensagem: ". Message version 3 has
 * no operations: the V3 functions answer with that error text and send nothing.
 *
 * File form, fncOPERATIONPath and fncOPERATIONV3Path (input path, output path, iTipo, result):
 * the message is read from the input file (its lines joined with CR LF); *result is 0 when a reply
 * was received (the output file holds it as UTF-8 with a byte-order mark, lines ended by CR LF),
 * -1 when there is no input file, -2 when the text form answered with an error text (the output
 * file holds it, Windows-1252, ended by CR LF), -3 when the file flow failed (no output file).
 * An output file that existed before the call is always deleted first.
 *
 * Endpoints: VECTREL_PRODUCTION_ENDPOINT, VECTREL_HOMOLOGATION_ENDPOINT and
 * VECTREL_SERVICE_NAMESPACE replace the built-in service addresses; NFSE_CA_BUNDLE adds trusted
 * roots for the server's certificate; VECTREL_TRACE_DIR saves every request and reply there.
 */
#ifndef VECTREL_H
#define VECTREL_H

#include <stdint.h>

#include "nfse_ui.h"

#if defined(__i386__)
#define VECTREL_CALL __attribute__((stdcall))
#else
#define VECTREL_CALL
#endif

#define VECTREL_API __attribute__((visibility("default")))

#define VECTREL_OK 0
/* 0x8000FFFF (E_UNEXPECTED) as a signed 32-bit value. */
#define VECTREL_E_UNEXPECTED (-2147418113)

#ifdef __cplusplus
extern "C" {
#endif

#define VECTREL_DECLARE(Name)                                                                                  \
    VECTREL_API int32_t VECTREL_CALL fnc##Name(const char* message, int32_t iTipo, const char** result);      \
    VECTREL_API int32_t VECTREL_CALL fnc##Name##V3(const char* message, int32_t iTipo, const char** result);  \
    VECTREL_API int32_t VECTREL_CALL fnc##Name##Path(const char* input, const char* output, int32_t iTipo,     \
                                                     int32_t* result);                                         \
    VECTREL_API int32_t VECTREL_CALL fnc##Name##V3Path(const char* input, const char* output, int32_t iTipo,   \
                                                       int32_t* result);

VECTREL_DECLARE(CancelarNfse)
VECTREL_DECLARE(ConsultarLoteRps)
VECTREL_DECLARE(ConsultarNfse)
VECTREL_DECLARE(ConsultarNfsePorRps)
VECTREL_DECLARE(ConsultarSituacaoLoteRps)
VECTREL_DECLARE(RecepcionarLoteRps)

#undef VECTREL_DECLARE

/* Registers the host's windows for the certificate choice and message boxes (copied; null returns
 * to the built-in terminal or non-interactive behaviour). */
VECTREL_API int32_t VECTREL_CALL vectrelSetUserInterface(const NfseUiCallbacks* callbacks);

/* Component-object entry points: the library serves no class and registers nothing. */
VECTREL_API int32_t VECTREL_CALL DllRegisterServer(void);
VECTREL_API int32_t VECTREL_CALL DllUnregisterServer(void);
VECTREL_API int32_t VECTREL_CALL DllGetClassObject(const void* classId, const void* interfaceId, void** object);
VECTREL_API int32_t VECTREL_CALL DllCanUnloadNow(void);

#ifdef __cplusplus
}
#endif

#endif
