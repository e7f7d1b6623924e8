// The whole road on a real NSIS installer made with makensis: start-up sequence, version
// fields, Identify, the key, and Install with that key.
#include <cstdlib>

#include "FormTestSupport.h"

namespace tovalis::test {
namespace {

TEST(RealInstallerTest, NsisSetupFromStartToInstall) {
    TempDir dir;
    const fs::path setup = dir.Path() / "tovalis-sample-setup.exe";
    const std::string command = "makensis -V1 -DOUTFILE='" + setup.string() + "' '" +
                                TOVALIS_SOURCE_DIR + "/tests/data/sample/sample.nsi' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "makensis (Debian nsis) failed or is missing";
    ASSERT_TRUE(fs::exists(setup));

    RecordingHost host;
    std::vector<std::u16string> runs;
    TForm1 form(host, [&](const std::u16string& file, const std::u16string& params, std::uint16_t,
                          LaunchHost&) {
        runs.push_back(file + u"|" + params);
        return RunOutcome{true, 0, RunStop::None, std::nullopt};
    });
    form.FormCreate({U(setup), u"ignored"});
    form.Timer1Timer();

    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(form.Caption(), u"Tovalis " TOVALIS_PROJECT_VERSION);
    EXPECT_EQ(form.ButtonedEdit1.Text(), u"tovalis-sample-setup.exe");
    EXPECT_EQ(form.ButtonedEdit11.Text(),
              IntToText(static_cast<std::int64_t>(fs::file_size(setup))));
    EXPECT_EQ(form.ButtonedEdit4.Text(), u"1.2.3.4");
    EXPECT_EQ(form.ButtonedEdit5.Text(), u"1.2.3");
    EXPECT_EQ(form.ButtonedEdit6.Text(), u"Tovalis Sample");
    EXPECT_EQ(form.ButtonedEdit10.Text(), u"Tovalis Project");
    EXPECT_EQ(form.ButtonedEdit2.Text(), u"NSIS");
    EXPECT_EQ(form.ButtonedEdit2.LeftButton().ImageIndex, 1);
    EXPECT_EQ(form.ButtonedEdit3.Text(), u"/S");
    EXPECT_TRUE(form.ButtonedEdit3.RightButton().Visible);
    EXPECT_FALSE(form.ButtonedEdit1.LeftButton().Visible);  // not signed
    EXPECT_EQ(form.StatusBar1.PanelText(), u"");
    for (TButtonedEdit* f : AllFields(form))
        EXPECT_EQ(f->Color(), f->Text().empty() ? TColor::clBtnFace : TColor::clWindow)
            << f->Name();
    EXPECT_TRUE(form.Button1.Enabled() && form.BitBtn4.Enabled());

    form.BitBtn4.Click();
    EXPECT_EQ(runs, std::vector<std::u16string>{U(setup) + u"|/S"});
    EXPECT_EQ(form.StatusBar1.PanelText(), u"");
}

}  // namespace
}  // namespace tovalis::test
