/* What a host shows for the NFS-e libraries: the certificate choice and message boxes.
 *
 * A host that has its own windows registers these callbacks with sigillaSetUserInterface (or
 * vectrelSetUserInterface); without them the libraries ask on the terminal when there is one,
 * and otherwise answer Cancel and write messages to standard error.
 *
 * Every text is Windows-1252 and zero-terminated, owned by the library and valid only during the
 * callback. The callbacks run on the thread that called the library's export.
 */
#ifndef NFSE_UI_H
#define NFSE_UI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum NfseUiIcon { NFSE_ICON_INFORMATION = 0, NFSE_ICON_WARNING = 1, NFSE_ICON_ERROR = 2 };

typedef struct NfseUiCallbacks {
    void* context; /* passed back to every callback */

    /* The certificate dialog. `headers` holds `columnCount` column captions; `cells` holds
     * `rowCount` rows of `columnCount` texts, row after row, a row being the certificate's position
     * in the store. On entry *row is -1 and *remember 0; set *row to the selected row (or -1) and
     * *remember to 1 when the box `checkBoxText` is ticked. Return 1 for OK, 0 for Cancel. */
    int32_t (*chooseCertificate)(void* context, const char* caption, int32_t columnCount,
                                 const char* const* headers, int32_t rowCount, const char* const* cells,
                                 const char* checkBoxText, int32_t* row, uint8_t* remember);

    /* A message box with an OK button; `icon` is one of NfseUiIcon. */
    void (*messageBox)(void* context, const char* text, int32_t icon);
} NfseUiCallbacks;

#ifdef __cplusplus
}
#endif

#endif
