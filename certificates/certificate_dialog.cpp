/*
 * Builds the certificate-choice dialog's table from a store and carries out the choice. The
 * constructor turns each store entry into six display texts with rowTexts, keeping rows in entry
 * order, so one index names both a row and a store entry. showModal passes the captions and rows
 * to the user-interface layer, records the chosen row, the box and the result, and then runs
 * checkExpiry on a confirmed choice. chooseCertificate tries the caller's index first, then the
 * row saved in DefCertificado.res, and only then the dialog. The destructor saves the row when the
 * box was ticked.
 */
#include "certificates/certificate_dialog.h"

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "platform/ui/ui.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace certificates {

namespace {

// Position of the "valid to" text in a row: serial 0, subject 1, issuer 2, valid from 3, valid to
// 4.
constexpr int kValidToColumn = 4;

// Writes each serial byte as two uppercase hex digits, with blanks between the bytes: {0x0A, 0xFF}
// gives "0A FF". An empty serial gives "".
std::string serialText(const crypto::Bytes& serial) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : serial) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

text::DateTime toDateTime(const crypto::UtcTime& t) {
    return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

// Resolves the Linux /proc link to the running binary. A failure throws rather than returning a
// guessed folder.
std::string executableDirectory() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot find the program's folder: " + error.message());
    return exe.parent_path().string();
}

} // namespace

// Both settings objects are function-local statics, built once on first use, and callers keep
// references to them.
const DialogSettings& signingDialogSettings() {
    static const DialogSettings settings{
        15,
        "Sim",
        "Não",
        "Válido De",
        "Quando marcada esta opção armazena o certificado selecionado em um arquivo chamado DefCertificado.res; "
        "Basta excluir o arquivo para que o sistema volte a solicitar a seleção do certificado.",
        781,
        "Assinatura de Documentos de Nota Fiscal Eletrônica",
        "versão 1.003"};
    return settings;
}

const DialogSettings& transmissionDialogSettings() {
    // The transmission copy uses the checkbox caption itself as its hint text.
    static const DialogSettings settings{7,
                                         "Yes",
                                         "No",
                                         "Válidade De",
                                         TfrmSelWinCert::kCheckBox,
                                         700,
                                         "Transmissão de Documentos de Nota Fiscal Eletrônica",
                                         "versão 1.001"};
    return settings;
}

// When the subject or issuer common name is empty, the organization name is shown instead.
std::vector<std::string> rowTexts(const StoreEntry& entry, const DialogSettings& settings) {
    const crypto::Certificate& c = entry.certificate;
    std::string subject = c.subjectCommonName();
    if (subject.empty()) subject = c.subjectOrganization();
    std::string issuer = c.issuerCommonName();
    if (issuer.empty()) issuer = c.issuerOrganization();
    return {serialText(c.serialNumber()),
            subject,
            issuer,
            text::formatDateTime(toDateTime(c.notBefore())),
            text::formatDateTime(toDateTime(c.notAfter())),
            entry.keyAccessible ? settings.privateKeyYes : settings.privateKeyNo};
}

TfrmSelWinCert::TfrmSelWinCert(const DialogSettings& settings, CertificateStore store)
    : m_settings(settings), m_store(std::move(store)) {
    m_columns = {"Certificado ID", "Empresa Certificada", "Empresa Certificadora", settings.validFromCaption,
                 "Válido Até", "Chave Privada"};
    // Rows are pushed in entries() order, which SelectedCertificate relies on to map a row back to
    // its entry.
    for (const auto& entry : m_store.entries()) m_rows.push_back(rowTexts(entry, settings));
}

TfrmSelWinCert::~TfrmSelWinCert() {
    if (!m_checkBox || m_selected < 0) return;
    try {
        writeDefaultCertificate(m_selected);
    } catch (const std::exception& e) {
        // A destructor cannot fail the call; the user learns why the choice is not remembered.
        try {
            // showMessage may itself throw. Letting that escape a destructor would end the
            // process, so it is swallowed.
            ui::showMessage(e.what(), ui::Icon::Error);
        } catch (...) {
        }
    }
}

const std::vector<int>& TfrmSelWinCert::columnWidths() const {
    // One width per caption in m_columns, six in all.
    static const std::vector<int> widths{92, 166, 162, 80, 80, 82};
    return widths;
}

void TfrmSelWinCert::selectRow(int index) {
    // -1 clears the selection. With 3 rows, -1 to 2 pass and 3 throws.
    if (index < -1 || index >= static_cast<int>(m_rows.size())) {
        throw std::out_of_range("o certificado " + std::to_string(index) + " não existe na lista (" +
                                std::to_string(m_rows.size()) + " certificados)");
    }
    m_selected = index;
}

const StoreEntry* TfrmSelWinCert::SelectedCertificate() const {
    // Indexes the store directly; this is valid because the rows and entries have the same length.
    return m_selected < 0 ? nullptr : &m_store.entries()[static_cast<size_t>(m_selected)];
}

ModalResult TfrmSelWinCert::showModal() {
    ui::CertificateDialog dialog{kCaption, m_columns, m_rows, kCheckBox};
    ui::CertificateAnswer answer = ui::active().chooseCertificate(dialog);
    m_checkBox = answer.remember;
    // An out-of-range row becomes no selection. A confirmed answer with no row still returns Ok,
    // but checkExpiry then shows its error message.
    m_selected = answer.row >= 0 && answer.row < static_cast<int>(m_rows.size()) ? answer.row : -1;
    m_result = answer.ok ? ModalResult::Ok : ModalResult::Cancel;
    if (m_result == ModalResult::Ok) checkExpiry();
    return m_result;
}

void TfrmSelWinCert::checkExpiry() {
    std::string message;
    text::DateTime validTo;
    // Parses the displayed "valid to" text back, not the certificate itself. A missing row or an
    // unparsable text gives the error message.
    if (m_selected < 0 || !text::parseDateTime(m_rows[static_cast<size_t>(m_selected)][kValidToColumn], validTo)) {
        message = "Erro ao testar data de validade do certificado selecionado.";
    } else {
        // Both moments in UTC: the certificate states its validity in UTC.
        long long left = text::toEpochSeconds(validTo) - text::toEpochSeconds(text::nowUtc());
        // Whole days, truncated. 1.5 days left (129600 s) gives 1, which warns when the limit is
        // 15. Exactly 15 days left gives 15, which is not below 15, so no message is shown.
        long long days = (left < 0 ? -left : left) / 86400;
        if (left < 0) {
            message = "ATENÇÃO: O certificado selecionado expirou. Verifique a data de validade.";
        } else if (days < m_settings.expiryWarningDays) {
            message = "ATENÇÃO: O certificado selecionado expira em " + std::to_string(days) +
                      ". Verifique a data de validade.";
        }
    }
    // An empty message means the certificate is valid beyond the warning window.
    if (!message.empty()) ui::showMessage(message, ui::Icon::Information);
}

std::string defaultCertificatePath() {
    // A set but empty variable counts as unset.
    const char* dir = std::getenv("NFSE_DEFAULT_CERT_DIR");
    std::string folder = dir && *dir ? std::string(dir) : executableDirectory();
    return folder + "/DefCertificado.res";
}

int readDefaultCertificate(const std::string& path) {
    std::string content = files::read(path);
    // Only the first line counts. Content without '\n' is taken whole.
    std::string line = content.substr(0, content.find('\n'));
    // Drops the CR that writeDefaultCertificate writes before the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Leading blanks are skipped, and nothing may follow the number. " 3" passes (at 1, used 1,
    // length 2), but "3x" fails because used is 1 and the length is 2. stol overflow is caught and
    // reported the same way, and the range check keeps the value within int even where long is
    // 64-bit.
    size_t at = line.find_first_not_of(' ');
    size_t used = 0;
    long value = 0;
    try {
        if (at == std::string::npos) throw std::invalid_argument("empty");
        value = std::stol(line.substr(at), &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || at + used != line.size() || value < INT32_MIN || value > INT32_MAX) {
        throw std::runtime_error("'" + line + "' is not a valid integer value (" + path + ")");
    }
    return static_cast<int>(value);
}

void writeDefaultCertificate(int row, const std::string& path) {
    // Row 2 is written as "2\r\n", which readDefaultCertificate accepts.
    files::replace(path, std::to_string(row) + "\r\n");
}

bool chooseCertificate(TfrmSelWinCert& dialog, int callerIndex) {
    // -1 means the caller made no choice. Both the caller's index and the saved one go through
    // selectRow, so a row the list lacks throws instead of opening the dialog, and neither path
    // runs the expiry check.
    if (callerIndex != -1) {
        dialog.selectRow(callerIndex);
        dialog.setModalResult(ModalResult::Ok);
    } else if (std::filesystem::exists(defaultCertificatePath())) {
        dialog.selectRow(readDefaultCertificate());
        dialog.setModalResult(ModalResult::Ok);
    } else {
        dialog.showModal();
    }
    return dialog.modalResult() == ModalResult::Ok;
}

} // namespace certificates
