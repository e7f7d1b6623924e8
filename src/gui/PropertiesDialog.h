// The file's properties, our own stand-in for the desktop's sheet: a General page (name, folder,
// size, type, modified), a Details page (the version texts and the language) and a Digital
// Signatures page (the trust report in words, the signer, the chain, the trust store) and a
// Detection page (why the installer was named: the rule, its patterns, the structures found and
// whether they confirm the label). Everything
// is copied when the dialog is made, so it outlives the window model it was taken from.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "app/Examination.h"
#include "fileinfo/uSimpleTrustCheck.h"

class QTabWidget;

namespace tovalis::gui {

class PropertiesDialog : public QDialog {
    Q_OBJECT
  public:
    // `exam`: the window's examination of `path` (null: the file is examined here, without the
    // trust check); `trust`: the window's trust report (none: the check has not run); `label`:
    // the Installer field's label (empty: the file was not identified).
    PropertiesDialog(const QString& path, Examination* exam,
                     const std::optional<TrustReport>& trust, const std::u16string& label = {},
                     QWidget* parent = nullptr);

    QTabWidget* Pages() const { return m_pages; }
    // Called by the "Show in folder" button with the file's path.
    std::function<void(const QString& path)> OnShowInFolder;

    // The reason word of a trust report in words; the verdict for a trusted file.
    static QString ReasonText(const std::string& reason);
    // The verdict of a trust report in a few words ("Not signed", "Signed, but the file was
    // changed after it was signed", ...); a reason without words shows as its word.
    static QString VerdictText(const std::optional<TrustReport>& trust);
    // The File field's tooltip: the name shown, then the verdict (the signer when trusted), then
    // why the trust store cannot be used when it cannot; the name alone before the trust check
    // has run.
    static QString FileToolTip(const QString& name, const std::optional<TrustReport>& trust,
                               const std::optional<std::u16string>& storeProblem = std::nullopt);
    // Who signed, as one name: the organisation, else the common name; empty when unknown.
    static QString SignerName(const CertificateName& name);
    // The certificate badge's tooltip: the signer and the verdict.
    static QString BadgeToolTip(const std::optional<TrustReport>& trust);
    // The type the General page shows for an examined file.
    static QString TypeText(Examination& exam);
    // The Detection page's answer to whether the label is confirmed.
    static QString ConfirmedText(std::u16string_view label, std::optional<bool> confirmed);
    // A file offset as the Detection page shows it: "0x1A2B (6699)".
    static QString OffsetText(std::uint64_t offset);
    // A certificate's text with control characters shown as \xNN.
    static QString Escaped(const std::string& utf8);

  private:
    QWidget* GeneralPage(const QString& path, Examination& exam);
    QWidget* DetailsPage(Examination& exam);
    QWidget* SignaturesPage(const std::optional<TrustReport>& trust);
    QWidget* DetectionPage(Examination& exam, const std::u16string& label);

    QString m_path;
    QTabWidget* m_pages = nullptr;
};

}  // namespace tovalis::gui
