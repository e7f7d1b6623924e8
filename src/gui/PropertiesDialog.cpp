/*
 * Builds a four-page properties sheet for one file (General, Details, Digital Signatures,
 * Detection) from an examination, an optional trust report and the installer label. Each page is
 * built in full inside the constructor and keeps no pointer to the examination. Static helpers
 * turn trust reasons, offsets and confirmation results into words, and the same words serve the
 * window's tooltips. Every text that comes from the file or its signature passes through Escaped,
 * so control characters and text-reordering marks show as numbers. The dialog deletes itself when
 * closed, and "Show in folder" hands the path to OnShowInFolder.
 */
#include "gui/PropertiesDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "app/Unit1.h"
#include "fileinfo/MsiProperties.h"
#include "fileinfo/MyFileInfo.h"
#include "gui/ShownText.h"
#include "identify/Evidence.h"
#include "identify/InstallerLabels.h"
#include "platform/FileSystem.h"
#include "platform/PeReader.h"
#include "platform/Text.h"
#include "platform/VersionApi.h"

namespace tovalis::gui {

namespace {

// Converts without escaping, so it is used only for the fixed version keys and never for texts
// read from the file.
QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// The version texts the Details page lists, in the order the desktop's sheet shows them.
constexpr std::u16string_view kVersionKeys[] = {
    u"FileDescription", u"FileVersion",    u"ProductName",     u"ProductVersion",
    u"CompanyName",     u"LegalCopyright", u"LegalTrademarks", u"OriginalFilename",
    u"InternalName",    u"Comments",       u"PrivateBuild",    u"SpecialBuild",
};

// One row of a lookup table, searched by NameOf; an id with no row gets a fallback text from the
// caller.
struct Named {
    std::uint32_t id;
    const char* name;
};

// Common languages and code pages of version resources; others show as their number.
constexpr Named kLanguages[] = {
    {0x0000, "Language Neutral"},
    {0x0007, "German"},
    {0x0009, "English"},
    {0x0404, "Chinese (Traditional)"},
    {0x0407, "German (Germany)"},
    {0x0409, "English (United States)"},
    {0x040A, "Spanish (Traditional Sort)"},
    {0x040C, "French (France)"},
    {0x0410, "Italian (Italy)"},
    {0x0411, "Japanese"},
    {0x0412, "Korean"},
    {0x0413, "Dutch (Netherlands)"},
    {0x0415, "Polish"},
    {0x0416, "Portuguese (Brazil)"},
    {0x0419, "Russian"},
    {0x0804, "Chinese (Simplified)"},
    {0x0809, "English (United Kingdom)"},
    {0x0C0A, "Spanish (Modern Sort)"},
};
// Keyed by the high 16 bits of a version translation value, which LanguageText splits off.
constexpr Named kCodePages[] = {
    {0, "7-bit ASCII"},         {932, "Japanese (Shift JIS)"},
    {936, "Chinese (GBK)"},     {949, "Korean"},
    {950, "Chinese (Big5)"},    {1200, "Unicode"},
    {1250, "Central European"}, {1251, "Cyrillic"},
    {1252, "Western European"},
};

// A linear search that returns the first row whose id matches, or nullptr, so callers must supply
// their own text for unlisted ids.
template <std::size_t N>
const char* NameOf(const Named (&table)[N], std::uint32_t id) {
    for (const Named& entry : table) {
        if (entry.id == id)
            return entry.name;
    }
    return nullptr;
}

// A translation packs the language id in its low 16 bits and the code page in the high 16. For
// 0x04B00409 the language is 0x0409 and the code page 0x04B0 = 1200, giving "English (United
// States) (0x0409), code page 1200 (Unicode)". An unlisted code page shows its number with no name
// after it.
QString LanguageText(std::uint32_t translation) {
    const std::uint32_t language = translation & 0xFFFF;
    const std::uint32_t codePage = translation >> 16;
    const char* languageName = NameOf(kLanguages, language);
    const char* codePageName = NameOf(kCodePages, codePage);
    return QStringLiteral("%1 (0x%2), code page %3%4")
        .arg(languageName ? QLatin1String(languageName) : QLatin1String("Unknown language"),
             QStringLiteral("%1").arg(language, 4, 16, QLatin1Char('0')).toUpper())
        .arg(codePage)
        .arg(codePageName ? QStringLiteral(" (%1)").arg(QLatin1String(codePageName)) : QString());
}

// Joins the escaped common name and organization with ", ", skipping empty parts, so it returns an
// empty string when both are empty.
QString NameText(const CertificateName& name) {
    QStringList parts;
    if (!name.commonName.empty())
        parts << PropertiesDialog::Escaped(name.commonName);
    if (!name.organization.empty())
        parts << PropertiesDialog::Escaped(name.organization);
    return parts.join(QStringLiteral(", "));
}

// A label of a form: plain, selectable text that wraps, named for the tests.
QLabel* AddRow(QFormLayout* form, const QString& caption, const QString& value, const char* name) {
    // The label is plain text, so markup in a value from the file is shown as written rather than
    // rendered.
    auto* label = new QLabel(value);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    form->addRow(caption, label);
    return label;
}

// What the Details page lists of a package: its summary texts, then the Property table's
// product properties, each under the name it is shown as.
constexpr std::pair<const char*, const char*> kSummaryRows[] = {
    {"Title", "Title"},       {"Subject", "Subject"},   {"Author", "Author"},
    {"Comments", "Comments"}, {"Template", "Template"}, {"RevisionNumber", "Revision number"},
};
// These rows are shown under their own key names, unlike the summary rows, which are renamed.
constexpr const char* kPackageProperties[] = {
    "ProductName", "ProductVersion", "Manufacturer",
    "ProductCode", "UpgradeCode",    "ProductLanguage",
};

// All summary rows come before all property rows, each in its table's order; a key that is missing
// or has an empty value gets no row.
void AddPackageRows(QTreeWidget* tree, const msi::PackageInfo& package) {
    // The value is escaped, and the tooltip repeats it so a value cut off by the column width can
    // still be read in full.
    const auto add = [&](const char* name, const std::string& value) {
        auto* item =
            new QTreeWidgetItem(tree, {QString::fromUtf8(name), PropertiesDialog::Escaped(value)});
        item->setToolTip(1, item->text(1));
    };
    for (const auto& [key, shown] : kSummaryRows) {
        const auto found = package.summary.find(key);
        if (found != package.summary.end() && !found->second.empty())
            add(shown, found->second);
    }
    for (const char* key : kPackageProperties) {
        const auto found = package.properties.find(key);
        if (found != package.properties.end() && !found->second.empty())
            add(key, found->second);
    }
}

}  // namespace

PropertiesDialog::PropertiesDialog(const QString& path, Examination* exam,
                                   const std::optional<TrustReport>& trust,
                                   const std::u16string& label, QWidget* parent)
    : QDialog(parent), m_path(path) {
    setObjectName(QStringLiteral("PropertiesDialog"));
    // Qt deletes the dialog once it closes, so no pointer to it stays valid after a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("%1 Properties").arg(ShownText(QFileInfo(path).fileName())));

    // Without the window's examination the file is examined here for the first two pages.
    std::unique_ptr<Examination> own;
    // `own` lives only until the constructor returns, which is why every page below reads what it
    // needs from `exam` now and none of them stores it.
    if (exam == nullptr) {
        own = std::make_unique<Examination>(RealFileSystem(), path.toStdU16String());
        exam = own.get();
    }

    m_pages = new QTabWidget;
    m_pages->setObjectName(QStringLiteral("Pages"));
    // The tab order here is the order the user sees; GeneralPage, DetailsPage and DetectionPage
    // all read from the same examination.
    m_pages->addTab(GeneralPage(path, *exam), QStringLiteral("General"));
    m_pages->addTab(DetailsPage(*exam), QStringLiteral("Details"));
    m_pages->addTab(SignaturesPage(trust), QStringLiteral("Digital Signatures"));
    m_pages->addTab(DetectionPage(*exam, label), QStringLiteral("Detection"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QPushButton* showInFolder =
        buttons->addButton(QStringLiteral("Show in folder"), QDialogButtonBox::ActionRole);
    showInFolder->setObjectName(QStringLiteral("ShowInFolder"));
    // The button does nothing while OnShowInFolder is unset.
    connect(showInFolder, &QPushButton::clicked, this, [this] {
        if (OnShowInFolder)
            OnShowInFolder(m_path);
    });
    // Close and Escape both emit rejected; closing, rather than only rejecting, triggers the
    // delete-on-close set above.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addWidget(buttons);
    resize(540, 480);
}

// A PE image with the DLL characteristic bit reads "Windows library (DLL), <kind>". If the bit is
// clear or no image was parsed, it reads "Windows program, <kind>". Kinds other than PE and MSI
// show only their kind name.
QString PropertiesDialog::TypeText(Examination& exam) {
    const FileKind kind = exam.Kind();
    const QString kindName = QString::fromUtf8(FileKindName(kind));
    if (kind == FileKind::Pe32 || kind == FileKind::Pe32Plus) {
        const pe::PeImage* image = exam.Image();
        const bool library = image && (image->characteristics & pe::kCharacteristicDll) != 0;
        return QStringLiteral("%1, %2").arg(
            library ? QStringLiteral("Windows library (DLL)") : QStringLiteral("Windows program"),
            kindName);
    }
    if (kind == FileKind::Msi)
        return QStringLiteral("Windows Installer package, %1").arg(kindName);
    return kindName;
}

QWidget* PropertiesDialog::GeneralPage(const QString& path, Examination& exam) {
    const QFileInfo info(path);
    const QLocale locale;
    // The examination's size is preferred; a negative size means it is unknown, and the size then
    // comes from the file system instead.
    const qint64 size = exam.Size() >= 0 ? exam.Size() : info.size();
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    AddRow(form, QStringLiteral("Name:"), ShownText(info.fileName()), "Name");
    AddRow(form, QStringLiteral("Folder:"),
           ShownText(QDir::toNativeSeparators(info.absolutePath())), "Folder");
    // The value shows both a readable size and the exact count, e.g. 1536 bytes gives "1.50 KiB
    // (1,536 bytes)" in an English locale.
    AddRow(
        form, QStringLiteral("Size:"),
        QStringLiteral("%1 (%2 bytes)").arg(locale.formattedDataSize(size), locale.toString(size)),
        "Size");
    AddRow(form, QStringLiteral("Type:"), TypeText(exam), "Type");
    const QDateTime modified = info.lastModified();
    // An invalid modification time leaves the row in place with an empty value.
    AddRow(form, QStringLiteral("Modified:"),
           modified.isValid() ? locale.toString(modified, QLocale::LongFormat) : QString(),
           "Modified");
    return page;
}

QWidget* PropertiesDialog::DetailsPage(Examination& exam) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* tree = new QTreeWidget;
    tree->setObjectName(QStringLiteral("VersionTexts"));
    tree->setColumnCount(2);
    tree->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    tree->setRootIsDecorated(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    layout->addWidget(tree);

    // Each key is queried in kVersionKeys order, and keys with no value are skipped; an empty span
    // gives only empty values, so no rows.
    const std::span<const std::byte> data = exam.VersionData();
    for (std::u16string_view key : kVersionKeys) {
        const std::u16string value = QueryVersionString(data, key);
        if (!value.empty()) {
            auto* item = new QTreeWidgetItem(tree, {Q(std::u16string(key)), ShownText(value)});
            item->setToolTip(1, item->text(1));
        }
    }
    std::span<const std::byte> translation;
    std::uint32_t length = 0;
    // The Language row is added only when a translation entry exists and FirstTranslation finds a
    // first translation in it.
    if (!data.empty() && VerQueryValueW(data, u"\\VarFileInfo\\Translation", translation, length)) {
        if (const auto first = FirstTranslation(translation)) {
            auto* item =
                new QTreeWidgetItem(tree, {QStringLiteral("Language"), LanguageText(*first)});
            item->setToolTip(1, item->text(1));
        }
    }

    QString note;
    // An MSI package is read only when the file is open and its size is known. A failed or skipped
    // read leaves a note instead of package rows.
    if (exam.Kind() == FileKind::Msi) {
        std::optional<msi::PackageInfo> package;
        if (exam.File() && exam.Size() >= 0)
            package = msi::ReadPackageInfo(*exam.File(), static_cast<std::uint64_t>(exam.Size()));
        if (package)
            AddPackageRows(tree, *package);
        else
            note = QStringLiteral(
                "This package's summary information and Property table cannot be read.");
    } else if (tree->topLevelItemCount() == 0)
        note = QStringLiteral("The file has no version information.");
    // The note label is always added and only hidden when empty, so the page keeps the same
    // widgets in every case.
    auto* noteLabel = new QLabel(note);
    noteLabel->setObjectName(QStringLiteral("DetailsNote"));
    noteLabel->setWordWrap(true);
    noteLabel->setVisible(!note.isEmpty());
    layout->addWidget(noteLabel);
    return page;
}

// The page reads only the trust report, so it is the same whether the examination was the window's
// or made here.
QWidget* PropertiesDialog::SignaturesPage(const std::optional<TrustReport>& trust) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    QString verdict = QStringLiteral("The trust check has not run.");
    // A trusted file shows the sentence of the empty reason. Otherwise "Not trusted. " precedes
    // the reason's sentence, or the escaped reason word when the reason has no sentence.
    if (trust)
        verdict = trust->trusted ? ReasonText(std::string())
                                 : QStringLiteral("Not trusted. %1").arg(ReasonText(trust->reason));
    AddRow(form, QStringLiteral("Verdict:"), verdict, "Verdict");

    // With no report, or a report without signer details, every detail row below shows a dash.
    const SignerDetails* details = trust && trust->signer ? &*trust->signer : nullptr;
    const QString none = QStringLiteral("—");
    AddRow(form, QStringLiteral("Signer:"), details ? NameText(details->signer) : none, "Signer");
    AddRow(form, QStringLiteral("Issuer:"), details ? NameText(details->issuer) : none, "Issuer");
    AddRow(form, QStringLiteral("Serial number:"), details ? Escaped(details->serialNumber) : none,
           "Serial");
    AddRow(form, QStringLiteral("Digest algorithm:"),
           details ? Escaped(details->digestAlgorithm).toUpper() : none, "Digest");
    QString signingTime = none;
    // "No time stamp" appears only when signer details exist but carry no signing time; without
    // details the row keeps the dash.
    if (details)
        signingTime =
            details->signingTime ? Escaped(*details->signingTime) : QStringLiteral("No time stamp");
    AddRow(form, QStringLiteral("Signing time:"), signingTime, "SigningTime");
    AddRow(form, QStringLiteral("Time stamp signer:"),
           details && details->timestampSigner ? NameText(*details->timestampSigner) : none,
           "TimestampSigner");
    AddRow(form, QStringLiteral("Missing root:"),
           details && details->missingRoot ? Escaped(*details->missingRoot) : none, "MissingRoot");
    // This row does not depend on the report and is shown in every case.
    AddRow(form, QStringLiteral("Trust store:"), QString::fromStdString(TrustStoreInUse()),
           "TrustStore");

    layout->addWidget(new QLabel(QStringLiteral("Certificate chain (signer first):")));
    auto* chain = new QListWidget;
    chain->setObjectName(QStringLiteral("Chain"));
    if (details) {
        // Subjects are listed in the order the details hold them, each escaped.
        for (const std::string& subject : details->chain)
            chain->addItem(Escaped(subject));
    }
    layout->addWidget(chain);
    return page;
}

namespace {

// Each trust reason in words: the short verdict (the File field's tooltip) and the sentence the
// Digital Signatures page shows. A reason missing here falls back to its word, escaped.
struct ReasonWords {
    // The empty reason is the trusted case, which lets VerdictText and ReasonText use one lookup
    // for both outcomes.
    std::string_view reason;
    const char* verdict;
    const char* sentence;
};
constexpr ReasonWords kReasonWords[] = {
    {"", "Signed and trusted", "Trusted: the signature verifies and leads to a trusted root."},
    {"unsigned", "Not signed", "The file is not signed."},
    {"bad-digest", "Signed, but the file was changed after it was signed",
     "The file was changed after it was signed."},
    {"untrusted-root", "Signed, but the signature does not lead to a trusted root",
     "The signature does not lead to a trusted root."},
    {"expired", "Signed, but a certificate was not valid at the signing time",
     "A certificate had expired or was not yet valid at the signing time."},
    {"bad-signature", "Signed, but the signature does not verify",
     "The signature does not verify."},
    {"malformed", "The signature cannot be read", "The signature cannot be read."},
    {"missing", "The file cannot be read", "The file cannot be read."},
    {"wrong-purpose", "Signed, but a certificate is not allowed to sign code",
     "A certificate of the chain is not allowed to sign code."},
    {"wrong-key-usage", "Signed, but the signer's key may not make signatures",
     "The signer's key usage does not allow digital signatures."},
    {"revoked", "Signed, but a certificate was revoked", "A certificate of the chain was revoked."},
    {"bad-timestamp", "Signed, but the time stamp cannot be verified",
     "The time stamp cannot be verified."},
};

// Matches the reason exactly, so a reason that differs by case or spacing finds no row.
const ReasonWords* WordsOf(std::string_view reason) {
    for (const ReasonWords& row : kReasonWords) {
        if (row.reason == reason)
            return &row;
    }
    return nullptr;
}

}  // namespace

QWidget* PropertiesDialog::DetectionPage(Examination& exam, const std::u16string& label) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const QString none = QStringLiteral("—");

    // The rule and its patterns, from the scan that named the installer.
    std::optional<InstallerEvidence> evidence;
    // Evidence needs both a rule hit and the scan that produced it; if either is missing, the
    // patterns list stays empty.
    if (exam.hit && exam.Scan())
        evidence = EvidenceOf(*exam.hit, *exam.Scan(), exam.hitWindow);
    std::vector<InstallerStructure> structures;
    // Structures are searched only when the file is open and its size is positive, so an empty or
    // unsized file lists none.
    if (OpenFile* file = exam.File(); file != nullptr && exam.Size() > 0)
        structures =
            FindInstallerStructures(*file, static_cast<std::uint64_t>(exam.Size()), exam.Image());

    AddRow(form, QStringLiteral("Installer:"),
           label.empty() ? QStringLiteral("The file has not been identified.") : ShownText(label),
           "DetectedLabel");
    QString rule = none;
    // With evidence the row names the scan window with locale grouping, e.g. "Rule 7, within the
    // first 65,536 bytes"; without evidence only the rule number is shown.
    if (exam.hit)
        rule = evidence ? QStringLiteral("Rule %1, within the first %2 bytes")
                              .arg(exam.hit->rule)
                              .arg(QLocale().toString(static_cast<qulonglong>(evidence->window)))
                        : QStringLiteral("Rule %1").arg(exam.hit->rule);
    AddRow(form, QStringLiteral("Rule:"), rule, "Rule");
    // With an empty label, LabelConfirmed is not called at all and ConfirmedText gets nothing to
    // confirm.
    AddRow(form, QStringLiteral("Confirmed:"),
           ConfirmedText(label, label.empty() ? std::nullopt : LabelConfirmed(label, structures)),
           "Confirmed");

    // Builds one list per call with the given object name and headers; the column count follows
    // the header count.
    const auto tree = [&](const char* name, const QStringList& headers) {
        auto* list = new QTreeWidget;
        list->setObjectName(QLatin1String(name));
        list->setColumnCount(static_cast<int>(headers.size()));
        list->setHeaderLabels(headers);
        list->setRootIsDecorated(false);
        // Every column but the last as wide as its texts; the last takes the rest.
        for (int column = 0; column + 1 < list->columnCount(); ++column)
            list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        return list;
    };
    layout->addWidget(new QLabel(QStringLiteral("The rule's patterns, where each first occurs:")));
    QTreeWidget* patterns = tree("Patterns", {QStringLiteral("Pattern"), QStringLiteral("Offset")});
    if (evidence) {
        for (const PatternEvidence& pattern : evidence->patterns) {
            auto* item = new QTreeWidgetItem(
                patterns, {Escaped(pattern.pattern), OffsetText(pattern.offset)});
            item->setToolTip(0, item->text(0));
        }
    }
    layout->addWidget(patterns);

    layout->addWidget(new QLabel(QStringLiteral("Installer structures found in the file:")));
    QTreeWidget* found = tree("Structures", {QStringLiteral("Structure"), QStringLiteral("Offset"),
                                             QStringLiteral("Builder version")});
    // The structure kind is shown unescaped, while the builder version comes from the file and is
    // escaped; a missing version reads "not stated".
    for (const InstallerStructure& structure : structures) {
        new QTreeWidgetItem(found,
                            {QString::fromStdString(structure.kind), OffsetText(structure.offset),
                             structure.builderVersion ? Escaped(*structure.builderVersion)
                                                      : QStringLiteral("not stated")});
    }
    layout->addWidget(found);
    return page;
}

// The label is checked first, so for an empty or Unknown label any `confirmed` value is ignored.
// After that, an absent value means no check exists for this installer.
QString PropertiesDialog::ConfirmedText(std::u16string_view label, std::optional<bool> confirmed) {
    if (label.empty() || label == label::Unknown)
        return QStringLiteral("No installer is named: nothing to confirm.");
    if (!confirmed)
        return QStringLiteral("Not known: the structure of this installer is not checked.");
    return *confirmed ? QStringLiteral("Yes: the file has the installer's structure.")
                      : QStringLiteral("No: the file does not have the installer's structure.");
}

// Hex in upper case, then decimal: 4096 gives "0x1000 (4096)".
QString PropertiesDialog::OffsetText(std::uint64_t offset) {
    return QStringLiteral("0x%1 (%2)")
        .arg(QString::number(static_cast<qulonglong>(offset), 16).toUpper())
        .arg(static_cast<qulonglong>(offset));
}

// An empty reason gives the trusted sentence; a reason with no row gives its own escaped word.
QString PropertiesDialog::ReasonText(const std::string& reason) {
    const ReasonWords* words = WordsOf(reason);
    return words ? QString::fromUtf8(words->sentence) : Escaped(reason);
}

// A trusted report looks up the empty reason whatever its reason field holds. An untrusted reason
// with no row reads "Not trusted: <reason>".
QString PropertiesDialog::VerdictText(const std::optional<TrustReport>& trust) {
    if (!trust)
        return QStringLiteral("The trust check has not run");
    const std::string_view reason = trust->trusted ? std::string_view() : trust->reason;
    if (const ReasonWords* words = WordsOf(reason))
        return QString::fromUtf8(words->verdict);
    return QStringLiteral("Not trusted: %1").arg(Escaped(trust->reason));
}

// Without a report the tooltip is just the name. A trusted report with a signer name reads "Signed
// by <signer> and trusted". A store problem is added on its own line, and the name, when given,
// comes first, e.g. "setup.exe\nNot signed" for an unsigned file.
QString PropertiesDialog::FileToolTip(const QString& name, const std::optional<TrustReport>& trust,
                                      const std::optional<std::u16string>& storeProblem) {
    if (!trust)
        return name;
    QString verdict = VerdictText(trust);
    const QString signer = trust->signer ? SignerName(trust->signer->signer) : QString();
    if (trust->trusted && !signer.isEmpty())
        verdict = QStringLiteral("Signed by %1 and trusted").arg(signer);
    if (storeProblem)
        verdict += QLatin1Char('\n') + ShownText(*storeProblem);
    return name.isEmpty() ? verdict : name + QLatin1Char('\n') + verdict;
}

// The organization is preferred; the common name is used only when the organization is empty, and
// the result may be empty.
QString PropertiesDialog::SignerName(const CertificateName& name) {
    return Escaped(!name.organization.empty() ? name.organization : name.commonName);
}

// Without a signer name it gives "Signed — trusted" or the reason's sentence alone. With one it
// gives, e.g., "Signed by <org> — not trusted: The signature does not verify."
QString PropertiesDialog::BadgeToolTip(const std::optional<TrustReport>& trust) {
    if (!trust)
        return QString();
    const QString verdict = trust->trusted
                                ? QStringLiteral("trusted")
                                : QStringLiteral("not trusted: %1").arg(ReasonText(trust->reason));
    const QString signer = trust->signer ? SignerName(trust->signer->signer) : QString();
    if (signer.isEmpty())
        return trust->trusted ? QStringLiteral("Signed — trusted") : ReasonText(trust->reason);
    return QStringLiteral("Signed by %1 — %2").arg(signer, verdict);
}

// Decodes UTF-8 and walks UTF-16 units. Each hidden unit becomes "\x" with at least two lower-case
// hex digits: a newline gives "\x0a" and U+202E gives "\x202e". Surrogate halves lie outside the
// hidden ranges and pass through unchanged.
QString PropertiesDialog::Escaped(const std::string& utf8) {
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    QString shown;
    // The result is at least as long as the text, so reserving its length avoids most regrowth.
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Control characters and the marks that reorder text are shown by number.
        const bool hidden = u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) ||
                            (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
                            u == 0x200E || u == 0x200F;
        if (hidden)
            shown += QStringLiteral("\\x%1").arg(static_cast<unsigned>(u), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

}  // namespace tovalis::gui
