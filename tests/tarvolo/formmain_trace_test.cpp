// The DDE trace "DDEDebug.txt": the start and end lines around a run, one
// line per execute, the time stamp, and no file without the switch.

#include "FormMainFixture.h"

#include "platform/dde/DdeClientConv.h"
#include "tarvolo/DdeTrace.h"
#include "tarvolo/FormMain.h"
#include "tests/support/LocalTime.h"

#include <cctype>
#include <ctime>
#include <memory>
#include <sys/stat.h>

namespace {

class FormMainTrace : public TFormMainEnvironment
{
  protected:
    std::string TracePath() const { return ProgramDir + "/DDEDebug.txt"; }

    // One run of the program: construction, creation, shutdown.
    void Run(const std::function<void()>& whileRunning = {})
    {
        auto form = std::make_unique<TMainForm>();
        form->RunFormCreated();
        if (whileRunning)
            whileRunning();
    }

    std::vector<std::string> TraceLines() const
    {
        std::vector<std::string> lines;
        std::string text = ReadWholeFile(TracePath());
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            lines.push_back(text.substr(start, end - start));
        EXPECT_EQ(start, text.size()) << "a line without CR LF";
        return lines;
    }
};

// The line without its "yyyy-mm-dd hh.nn.ss " stamp.
std::string WithoutStamp(const std::string& line)
{
    const std::string shape = "dddd-dd-dd dd.dd.dd ";
    bool stamped = line.size() >= shape.size();
    for (std::size_t i = 0; stamped && i < shape.size(); ++i)
        stamped = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                  : line[i] == shape[i];
    return stamped ? line.substr(shape.size()) : "(no stamp) " + line;
}

TEST_F(FormMainTrace, TimeStampFormat)
{
    EXPECT_EQ(TDdeTrace::TimeStamp(LocalTime(2026, 1, 5, 7, 3, 9)), "2026-01-05 07.03.09 ");
    EXPECT_EQ(TDdeTrace::TimeStamp(LocalTime(2026, 1, 5, 23, 3, 9)), "2026-01-05 23.03.09 ");
}

TEST_F(FormMainTrace, SwitchInAnyFormWritesStartAndEndLines)
{
    for (const char* argument : {"/DDEDEBUG", "/ddedebug", " /DdeDebug\t"}) {
        std::remove(TracePath().c_str());
        StartWith({argument});
        Run();
        std::vector<std::string> lines = TraceLines();
        ASSERT_EQ(lines.size(), 2u) << argument;
        EXPECT_EQ(WithoutStamp(lines[0]), "** Program start");
        EXPECT_EQ(WithoutStamp(lines[1]), "** Program end");
    }
}

TEST_F(FormMainTrace, EveryExecuteIsTracedAsReceived)
{
    StartWith({"/DDEDEBUG"});
    Run([] {
        platform::TDdeClientConv client;
        client.SetTimeoutMs(20000);
        ASSERT_TRUE(client.SetLink("Orvlink95", "Orvlink95"));
        client.ExecuteMacro("[CASH]", true);
        // A text longer than is taken in is traced as its first 1024 bytes.
        client.ExecuteMacro("[TXT1," + std::string(1100, 'a') + "]", true);
        EXPECT_TRUE(client.CloseLink());
        // Without a fiscal-printer port nothing is taken, and every execute
        // is traced all the same.
        EXPECT_EQ(client.Acknowledgements(), (std::vector<uint16_t>{0, 0}));
    });
    std::vector<std::string> lines = TraceLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(WithoutStamp(lines[0]), "** Program start");
    EXPECT_EQ(WithoutStamp(lines[1]), "->[CASH]");
    EXPECT_EQ(WithoutStamp(lines[2]), "->[TXT1," + std::string(1024 - 6, 'a'));
    EXPECT_EQ(WithoutStamp(lines[3]), "** Program end");
}

TEST_F(FormMainTrace, ExecutesWithLineBreaksStayOneLineEach)
{
    StartWith({"/DDEDEBUG"});
    Run([] {
        platform::TDdeClientConv client;
        client.SetTimeoutMs(20000);
        ASSERT_TRUE(client.SetLink("Orvlink95", "Orvlink95"));
        client.ExecuteMacro("[TXT1,a\r\nb]\n[CASH]\r", true);
        // A backslash is escaped too, so that "\\n" typed is not a line feed.
        client.ExecuteMacro("[TXT1,C:\\n\\]", true);
        EXPECT_TRUE(client.CloseLink());
    });
    std::vector<std::string> lines = TraceLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(WithoutStamp(lines[1]), "->[TXT1,a\\r\\nb]\\n[CASH]\\r");
    EXPECT_EQ(WithoutStamp(lines[2]), "->[TXT1,C:\\\\n\\\\]");
    EXPECT_EQ(TDdeTrace::EscapeExecute("x\r\n\\y\t\xE8"), "x\\r\\n\\\\y\t\xE8");
}

TEST_F(FormMainTrace, TheFileIsTheOwnersAlone)
{
    StartWith({"/DDEDEBUG"});
    Run();
    struct stat st
    {
    };
    ASSERT_EQ(stat(TracePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file that an earlier version made readable by others is narrowed at
    // the start, and its lines stay.
    for (const mode_t earlier : {0666u, 0644u, 0640u, 0600u}) {
        SCOPED_TRACE(earlier);
        ASSERT_EQ(chmod(TracePath().c_str(), earlier), 0);
        const std::size_t before = TraceLines().size();
        Run();
        ASSERT_EQ(stat(TracePath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(TraceLines().size(), before + 2);
    }
}

TEST_F(FormMainTrace, InstancesAppendToTheSameFileEachLineWithItsSuffix)
{
    StartWith({"/DDEDEBUG"});
    Run();
    // Further instances share the file; their lines name them as their sales
    // files do.
    StartWith({"/#2", "/DDEDEBUG"});
    Run([] {
        platform::TDdeClientConv client;
        client.SetTimeoutMs(20000);
        ASSERT_TRUE(client.SetLink("Orvlink95", "Orvlink95"));
        client.ExecuteMacro("[CASH]", true);
        EXPECT_TRUE(client.CloseLink());
    });
    StartWith({"/#Cassa 2/b%", "/DDEDEBUG"});
    Run();
    std::vector<std::string> lines = TraceLines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(WithoutStamp(lines[0]), "** Program start");
    EXPECT_EQ(WithoutStamp(lines[1]), "** Program end");
    EXPECT_EQ(WithoutStamp(lines[2]), "#2 ** Program start");
    EXPECT_EQ(WithoutStamp(lines[3]), "#2 ->[CASH]");
    EXPECT_EQ(WithoutStamp(lines[4]), "#2 ** Program end");
    EXPECT_EQ(WithoutStamp(lines[5]), "#Cassa 2%2Fb%25 ** Program start");
    EXPECT_EQ(WithoutStamp(lines[6]), "#Cassa 2%2Fb%25 ** Program end");
}

TEST_F(FormMainTrace, WithoutTheSwitchNothingIsWritten)
{
    for (const char* argument : {"/DDEDEBUGX", "DDEDEBUG", "/#DDEDEBUG"}) {
        StartWith({argument});
        Run([] {
            platform::TDdeClientConv client;
            client.SetTimeoutMs(20000);
            ASSERT_TRUE(client.SetLink("Orvlink95", "Orvlink95"));
            client.ExecuteMacro("[CASH]", true);
            client.CloseLink();
        });
        EXPECT_FALSE(QFile::exists(QString::fromStdString(TracePath()))) << argument;
    }
}

} // namespace
