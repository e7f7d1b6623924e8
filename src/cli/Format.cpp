/*
 * Turns a FileReport into the command line's two outputs: an ordered JSON object with a fixed key
 * order, and `Label: value` lines written in kFields order. In the text form, text from the file,
 * its version strings and certificates passes through OneLine (EscapeLine) first; the JSON keeps
 * the text as it is. InstallerText picks out the Installer field so that the sandbox formatters
 * can read the builder's exit codes. Run details appear in either form only when the report holds
 * a run.
 */
#include "cli/Format.h"

#include "cli/Escape.h"
#include "cli/SandboxFormat.h"
#include "platform/Text.h"

namespace tovalis::cli {

namespace {

// Text fields become single lines: control characters (line breaks, terminal escapes) and the
// characters that reorder a line, from the file's version strings and certificates, are shown
// as escapes so that they cannot forge or hide other lines.
std::string OneLine(const std::string& utf8) {
    return EscapeLine(utf8);
}

// The Installer field's text, which chooses the builder's own exit-code meanings.
std::u16string_view InstallerText(const FileReport& r) {
    // Returns a view into r.fields, which is valid only while the report lives; a table with no
    // installer key gives an empty view.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].jsonKey == "installer")
            return r.fields[i];
    }
    return {};
}

std::string OneLine(const std::u16string& text) {
    return OneLine(ToUtf8(text));
}

// "Common Name (Organization)", or whichever of the two the name has.
std::string NameText(const CertificateName& name) {
    // E.g. a common name "A" with organization "B" gives "A (B)"; when both are empty, the result
    // is an empty string.
    if (name.organization.empty())
        return name.commonName;
    if (name.commonName.empty())
        return name.organization;
    return name.commonName + " (" + name.organization + ")";
}

nlohmann::ordered_json NameJson(const CertificateName& name) {
    return {{"commonName", name.commonName}, {"organization", name.organization}};
}

nlohmann::ordered_json SignatureJson(const std::optional<SignerDetails>& details) {
    // Missing details become JSON null, so the "signature" key is present in every object.
    if (!details)
        return nullptr;
    const SignerDetails& d = *details;
    nlohmann::ordered_json j;
    j["signer"] = NameJson(d.signer);
    j["issuer"] = NameJson(d.issuer);
    j["serialNumber"] = d.serialNumber;
    j["digestAlgorithm"] = d.digestAlgorithm;
    j["signingTime"] = d.signingTime ? nlohmann::ordered_json(*d.signingTime) : nullptr;
    j["timestampSigner"] = d.timestampSigner ? NameJson(*d.timestampSigner) : nullptr;
    j["chain"] = d.chain;
    j["missingRoot"] = d.missingRoot ? nlohmann::ordered_json(*d.missingRoot) : nullptr;
    // Only when a time stamp is there and does not verify (a valid one gives signingTime).
    if (d.timestampFailure)
        j["timestamp"] = {{"verified", false}, {"reason", *d.timestampFailure}};
    return j;
}

}  // namespace

nlohmann::ordered_json ToJson(const FileReport& r) {
    nlohmann::ordered_json j;
    j["path"] = r.path;
    j["fullPath"] = ToUtf8(r.fullPath);
    // The window's fields, with the keys of the window's state among them, in the order the
    // command line has always printed them.
    constexpr std::string_view kOrder[] = {
        "file",           "fileSize",        "installer",      "installerIcon", "key",
        "status",         "fileVersion",     "productVersion", "productName",   "companyName",
        "legalCopyright", "fileDescription", "comments",
    };
    // installerIcon and status live outside the fields table and are written directly. Every other
    // key is looked up in kFields, and a key with no match there is left out of the object.
    for (std::string_view key : kOrder) {
        if (key == "installerIcon") {
            j["installerIcon"] = r.installerIcon;
        } else if (key == "status") {
            j["status"] = ToUtf8(r.status);
        } else {
            for (std::size_t i = 0; i < kFields.size(); ++i) {
                if (kFields[i].jsonKey == key)
                    j[std::string(key)] = ToUtf8(r.fields[i]);
            }
        }
    }
    j["trusted"] = r.trusted;
    j["trustReason"] = r.trustReason;
    j["signature"] = SignatureJson(r.signature);
    j["caption"] = ToUtf8(r.caption);
    j["error"] = ToUtf8(r.error);
    // The run keys appear only when a run was attempted. exitCode is written even when the run
    // never started or was stopped, unlike in the text form.
    if (r.run) {
        j["runKey"] = ToUtf8(r.run->key);
        j["started"] = r.run->started;
        j["exitCode"] = r.run->exitCode;
        j["runError"] = ToUtf8(r.run->error);
        j["runStatus"] = ToUtf8(r.run->status);
        if (r.run->sandbox)
            j["sandbox"] = SandboxToJson(*r.run->sandbox, InstallerText(r));
    }
    return j;
}

void WriteText(std::ostream& out, const FileReport& r, std::string_view installerConfirmed) {
    // An empty value gives "Label:" with no trailing space.
    auto line = [&](std::string_view label, const std::string& value) {
        out << label << ':' << (value.empty() ? "" : " ") << value << '\n';
    };
    line("Path", OneLine(FromUtf8(r.path)));
    // The Installer confirmed line, when given, follows the Installer line directly.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        line(ToUtf8(kFields[i].Name()), OneLine(r.fields[i]));
        if (kFields[i].jsonKey == "installer" && !installerConfirmed.empty())
            line("Installer confirmed", std::string(installerConfirmed));
    }
    // E.g. an untrusted report with trustReason "missing" prints "Trusted: no (missing)".
    line("Trusted",
         r.trusted ? "yes" : (r.trustReason.empty() ? "no" : "no (" + r.trustReason + ")"));
    if (r.signature) {
        const SignerDetails& d = *r.signature;
        line("Signer", OneLine(NameText(d.signer)));
        line("Issuer", OneLine(NameText(d.issuer)));
        line("Serial", OneLine(d.serialNumber));
        line("Digest", OneLine(d.digestAlgorithm));
        if (d.signingTime)
            line("Signed at", OneLine(*d.signingTime));
        if (d.timestampSigner)
            line("Timestamp by", OneLine(NameText(*d.timestampSigner)));
        if (!d.chain.empty()) {
            // Names are joined first to last with " > ", and the whole chain is escaped once.
            std::string chain;
            for (const std::string& name : d.chain)
                chain += (chain.empty() ? "" : " > ") + name;
            line("Chain", OneLine(chain));
        }
        if (d.missingRoot)
            line("Missing root", OneLine(*d.missingRoot));
        if (d.timestampFailure)
            line("Timestamp", "not verified (" + OneLine(*d.timestampFailure) + ")");
    }
    line("Status", OneLine(r.status));
    if (!r.error.empty())
        line("Error", OneLine(r.error));
    if (r.run) {
        line("Run key", OneLine(r.run->key));
        line("Started", r.run->started ? "yes" : "no");
        // A stopped run has no exit code of its own, so the line is left out, as it is for a run
        // that never started.
        if (r.run->started && r.run->stopped == RunStop::None)
            line("Exit code", std::to_string(r.run->exitCode));
        if (!r.run->error.empty())
            line("Run error", OneLine(r.run->error));
        // The sandbox part comes last and gets the Installer text for the builder's exit-code
        // meanings.
        if (r.run->sandbox)
            WriteSandboxText(out, *r.run->sandbox, InstallerText(r));
    }
}

}  // namespace tovalis::cli
