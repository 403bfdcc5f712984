// nfse store: the personal certificate store the libraries sign and send with.
#include "certificates/certificate_dialog.h"
#include "certificates/store.h"
#include "platform/crypto/crypto.h"
#include "tools/nfse/commands.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kHelp =
    "usage: nfse store list\n"
    "       nfse store import FILE.pfx [--password-file FILE]\n"
    "       nfse store remove N\n"
    "\n"
    "The personal store \"MY\" is the folder $NFSE_CERT_STORE, else\n"
    "${XDG_DATA_HOME:-~/.local/share}/nfse/store/MY: one certificate per file (.pem, .crt, .cer)\n"
    "with its private key beside it (same name, .key, readable by its owner only). Rows are\n"
    "numbered from 0 in file-name order; that number is what DefCertificado.res and the\n"
    "...idx functions of the libraries mean.\n"
    "\n"
    "  list     the rows as the certificate dialog shows them\n"
    "  import   adds the certificate and key of a PKCS#12 file (A1 certificate), asking its\n"
    "           password once without echo, or taking the first line of --password-file\n"
    "  remove   removes row N (certificate and key)\n"
    "\n"
    "exit codes: 0 success, 1 failure, 2 usage error\n";

// Only the first line is used, and a trailing '\r' is dropped so a file saved with CRLF endings
// works. An empty file gives an empty password.
std::string readPasswordFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the password file " + path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Asks on the terminal with echo off; the password never reaches standard output or a log.
std::string askPassword(const std::string& prompt) {
    // The terminal itself is opened rather than stdin, so the prompt works even when stdin or
    // stdout is redirected; O_CLOEXEC keeps the descriptor out of any child process.
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) throw std::runtime_error("no terminal to ask the password on: use --password-file");
    termios saved{};
    // If the terminal settings cannot be read, echo is left as it is and nothing is restored
    // afterwards.
    bool restore = ::tcgetattr(tty, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        // Only ECHO is cleared; canonical mode stays, so input arrives once Enter is pressed.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    ssize_t ignored = ::write(tty, prompt.data(), prompt.size());
    std::string password;
    char c;
    while (::read(tty, &c, 1) == 1 && c != '\n') password += c;
    if (restore) ::tcsetattr(tty, TCSAFLUSH, &saved);
    // Enter was not echoed, so the line break is written by hand before anything else prints.
    ignored = ::write(tty, "\n", 1);
    (void)ignored;
    ::close(tty);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

int list() {
    auto store = certificates::CertificateStore::open();
    // The dialog supplies the captions and cell text. Row r of the dialog is paired with
    // store.at(r), so the printed numbers are the store's row numbers.
    certificates::TfrmSelWinCert dialog(certificates::signingDialogSettings(), store);
    std::cout << "store: " << store.path() << "\n";
    if (dialog.rows().empty()) std::cout << "(no certificates)\n";
    for (size_t r = 0; r < dialog.rows().size(); ++r) {
        std::cout << "[" << r << "]\n";
        for (size_t c = 0; c < dialog.columnCaptions().size(); ++c) {
            std::cout << "    " << dialog.columnCaptions()[c] << ": " << dialog.rows()[r][c] << "\n";
        }
        const auto& entry = store.at(r);
        if (!entry.keyAccessible) std::cout << "    (" << entry.keyProblem << ")\n";
    }
    // Files the store could not read are listed after the rows and do not change the exit code.
    for (const auto& problem : store.unreadable()) std::cout << "unreadable: " << problem << "\n";
    return kExitOk;
}

int import(int argc, char** argv) {
    std::string file, passwordFile;
    // argv[0] is "store" and argv[1] is "import", so parsing starts at 2.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--password-file" && i + 1 < argc) passwordFile = argv[++i];
        else if (file.empty() && arg.rfind("--", 0) != 0) file = arg;
        else {
            std::cerr << kHelp;
            return kExitUsage;
        }
    }
    if (file.empty()) {
        std::cerr << kHelp;
        return kExitUsage;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file);
    std::string bundle((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string password = passwordFile.empty() ? askPassword("Senha do certificado " + file + ": ")
                                                : readPasswordFile(passwordFile);
    // The password is cleansed on both the success path and the exception path before the error
    // propagates, so the decoded content never coexists with a live password outside this lambda.
    crypto::Pkcs12Content content = [&] {
        try {
            auto c = crypto::importPkcs12(bundle, password);
            crypto::cleanse(password);
            return c;
        } catch (...) {
            crypto::cleanse(password);
            throw;
        }
    }();
    std::string path = certificates::CertificateStore::personalPath();
    // add returns the stem of the new file name. Rows follow file-name order, so the new row
    // number is found by reopening the store and matching the .pem path. If nothing matches,
    // nothing is printed and the exit is still 0.
    std::string stem = certificates::CertificateStore::add(path, content.certificate, content.key);
    auto store = certificates::CertificateStore::open(path);
    for (size_t r = 0; r < store.count(); ++r) {
        if (store.at(r).certificatePath == path + "/" + stem + ".pem") {
            std::cout << "imported " << content.certificate.subjectCommonName() << " as row " << r << " ("
                      << store.at(r).certificatePath << ")\n";
        }
    }
    return kExitOk;
}

int remove(int argc, char** argv) {
    // The command must be exactly "store remove N".
    if (argc != 3) {
        std::cerr << kHelp;
        return kExitUsage;
    }
    size_t used = 0;
    long row = -1;
    try {
        // stol throws on text that is not a number or on overflow; the catch leaves row at -1,
        // which is rejected below.
        row = std::stol(argv[2], &used);
    } catch (const std::exception&) {
    }
    // Comparing used with the length rejects trailing characters, so "3a" parses to 3 with used 1
    // and is refused, as are negative rows.
    if (row < 0 || used != std::strlen(argv[2])) {
        std::cerr << "nfse store remove: '" << argv[2] << "' is not a row number\n";
        return kExitUsage;
    }
    auto store = certificates::CertificateStore::open();
    // The path is read before removal because the row no longer exists afterwards.
    std::string removed = store.at(static_cast<size_t>(row)).certificatePath;
    store.remove(static_cast<size_t>(row));
    std::cout << "removed row " << row << " (" << removed << ")\n";
    return kExitOk;
}

} // namespace

int runStore(int argc, char** argv) {
    // With no subcommand, sub is empty and falls through to the usage error.
    std::string sub = argc > 1 ? argv[1] : "";
    if (sub == "--help" || sub == "-h") {
        std::cout << kHelp;
        return kExitOk;
    }
    // list takes no further arguments; import and remove check their own.
    if (sub == "list" && argc == 2) return list();
    if (sub == "import") return import(argc, argv);
    if (sub == "remove") return remove(argc, argv);
    std::cerr << kHelp;
    return kExitUsage;
}
