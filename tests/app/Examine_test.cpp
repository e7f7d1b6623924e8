// The examination as one procedure without a window: its answer for each kind of file, and the
// window as its view (the same texts in the same order, the same fields at the end).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "FormTestSupport.h"
#include "app/Examine.h"
#include "app/Fields.h"
#include "fakes/FakeFileSystem.h"

namespace tovalis::test {
namespace {

// 10485760 bytes; the unknown case is one byte longer than this.
constexpr std::uint64_t kMark = 10485760;

// Every status text and every field a listener is told, in order.
class Recorder : public ExamineEvents {
  public:
    void Status(std::u16string_view text) override { Note(std::u16string(text)); }
    void Reading() override { Note(u"Reading file ..."); }
    // Only the status part is recorded; the label is ignored.
    void Labelled(std::u16string_view /*label*/, std::u16string_view status) override {
        Note(std::u16string(status));
    }
    void IdentifyFailed(std::u16string_view message) override { Note(std::u16string(message)); }
    std::vector<std::u16string> statuses;

  private:
    // A text equal to the one just before it is dropped, so repeats in a row count once.
    void Note(std::u16string text) {
        if (statuses.empty() || statuses.back() != text)
            statuses.push_back(std::move(text));
    }
};

// One file and the identification expected for it; a size of zero means the bytes are used as
// given.
struct FileCase {
    const char* name;
    std::string path;
    std::string bytes;
    std::uint64_t size;  // zero-filled to this size after the bytes
    int openError;
    std::u16string label;
    std::u16string key;
    int icon;
    bool failed;
    std::u16string status;
};

// Two cases are found by marker text in their bytes, and one by its .msi name although its bytes
// say nothing. One finds nothing in more than kMark zero bytes, and one cannot be opened, so it
// fails with a status text.
std::vector<FileCase> Cases() {
    return {
        {"NSIS", "/fake/setup.exe", "xx Nullsoft.NSIS.exehead", 0, 0, u"NSIS", u"/S", 1, false,
         u""},
        {"rule with a hint", "/fake/tarma.exe", "Tarma InstallMate", 0, 0, u"Tarma InstallMate",
         u"/q2", 12, false, u"\"/q\" - Silent install; \"/q2\" - Invisible silent install."},
        {"unknown, read twice", "/fake/big.exe", "", kMark + 1, 0, u"Unknown", u"", -1, false, u""},
        {"package, by its name", "/fake/setup.msi", "anything", 0, 0, u"Windows MSI",
         u"/quiet /norestart", 0, false, u""},
        {"cannot be opened", "/fake/locked.exe", "x", 0, EACCES, u"", u"", -1, true,
         u"File access denied"},
    };
}

void AddCase(FakeFileSystem& files, const FileCase& c) {
    std::string bytes = c.bytes;
    // Zeros fill the content up to `size` when that is longer; the open error, zero for none, is
    // set on the entry.
    if (bytes.size() < c.size)
        bytes.resize(c.size, '\0');
    files.Add(c.path, bytes).openError = c.openError;
}

TEST(CoreExamineTest, AnswersForEachKindOfFile) {
    for (const FileCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        FakeFileSystem files;
        AddCase(files, c);
        Examination exam(files, FromUtf8(c.path));
        // Examine runs with default options and no listener; the result's status must equal the
        // identification's status, and none of these files is trusted.
        const ExaminationResult result = Examine(exam, {});
        ASSERT_FALSE(result.error);
        ASSERT_TRUE(result.identify);
        const IdentifyResult& id = *result.identify;
        EXPECT_EQ(id.label, c.label);
        EXPECT_EQ(id.key, c.key);
        EXPECT_EQ(id.icon, c.icon);
        EXPECT_EQ(id.failed, c.failed);
        EXPECT_EQ(id.status, c.status);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(id.fileName, FromUtf8(c.path.substr(c.path.rfind('/') + 1)));
        EXPECT_FALSE(result.Trusted());
    }
}

// When the examined path is the tool's own executable, identification is skipped even though the
// bytes hold an NSIS marker, and the status stays at the trust-check text.
TEST(CoreExamineTest, TheToolsOwnFileIsNotIdentified) {
    FakeFileSystem files;
    files.Add("/fake/bin/tovalis.exe", "Nullsoft.NSIS.exehead");
    Examination exam(files, u"/fake/bin/tovalis.exe");
    ExaminationOptions options;
    options.ownExecutable = u"/fake/bin/tovalis.exe";
    const ExaminationResult result = Examine(exam, options);
    EXPECT_FALSE(result.identify);
    EXPECT_EQ(result.status, u"Check if a file is Trusted ...");
}

// The same file on the same fake file system goes through Examine with a Recorder, and through the
// window's FormCreate and Timer1Timer. The status bar's history must equal the recorded list, and
// each box must show the matching field of the result.
TEST(CoreExamineTest, TheWindowShowsWhatTheProcedureTells) {
    for (const FileCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        FakeFileSystem files;
        AddCase(files, c);

        Recorder recorder;
        Examination exam(files, FromUtf8(c.path));
        const ExaminationResult result = Examine(exam, {}, recorder);

        RecordingHost host;
        TForm1 form(host, {}, files);
        TextHistory status;
        status.Watch(form.StatusBar1);
        form.FormCreate({FromUtf8(c.path)});
        form.Timer1Timer();

        EXPECT_EQ(status.Texts(), recorder.statuses);
        ASSERT_TRUE(result.identify);
        EXPECT_EQ(form.ButtonedEdit1.Text(), result.identify->fileName);
        EXPECT_EQ(form.ButtonedEdit2.Text(), result.identify->label);
        EXPECT_EQ(form.ButtonedEdit3.Text(), result.identify->key);
        EXPECT_EQ(form.ButtonedEdit2.LeftButton().ImageIndex, result.identify->icon);
        // The size box stays empty when the identification has no size.
        EXPECT_EQ(form.ButtonedEdit11.Text(),
                  result.identify->size ? IntToText(*result.identify->size) : u"");
        EXPECT_EQ(form.StatusBar1.PanelText(), result.status);
        // The first box's left button is visible exactly when the result is Trusted.
        EXPECT_EQ(form.ButtonedEdit1.LeftButton().Visible, result.Trusted());
        // Every entry of kFields must resolve on this form to the control bearing its designer
        // name.
        for (const FieldInfo& field : kFields)
            EXPECT_EQ(field.Of(form).Name(), field.designerName);
    }
}

}  // namespace
}  // namespace tovalis::test
