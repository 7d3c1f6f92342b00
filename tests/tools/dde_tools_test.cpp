// The two DDE clients that the README gives, dde-execute and dde_client.py,
// against one service in this process: for the same executes the same
// acknowledgements, messages and exit statuses (taken, busy and not taken
// told apart, nothing sent after an execute that was not taken), and the
// same answers to the same mistakes on their command lines.
#include "tests/tools/DdeToolRun.h"

#include <functional>

namespace {

using DdeTools = TDdeToolService;

struct TTool
{
    const char* Name;
    std::function<ToolRun(const QStringList&)> Run;
    // What comes before the texts: the service and topic.
    QStringList Service;
};

// Both in a UTF-8 locale, as a terminal types.
const TTool kTools[] = {
    {"dde-execute",
     [](const QStringList& a) { return Execute(a, "C.UTF-8"); },
     {"ORVLINK95", "Topic 1"}},
    {"dde_client.py",
     [](const QStringList& a) { return RunDdeClient(a, "C.UTF-8"); },
     {"--service", "ORVLINK95", "--topic", "Topic 1"}},
};

TEST_F(DdeTools, SayTakenBusyAndNotTakenApartAndSendNothingAfterAnExecuteNotTaken)
{
    struct Case
    {
        QStringList Texts;
        const char* Out;
        std::size_t Sent;
        int ExitCode;
        const char* Message;
    };
    const Case cases[] = {
        {{"[PLU,PANE,1.50,1,2]", "[CASH]"}, "ack 0x8000\nack 0x8000\n", 2, 0, nullptr},
        // The payment after a busy sale line would close the receipt without
        // it: it is not sent.
        {{"[CASH]", "busy", "[SBT]", "[CASH]"},
         "ack 0x8000\nack 0x4000\n",
         2,
         3,
         "execute 2 of 4 busy, not taken: send it again later; 2 after it not sent"},
        {{"busy"}, "ack 0x4000\n", 1, 3, "execute 1 of 1 busy"},
        {{"[PLU,PANE,1.50,1,2]", "refuse", "[CASH]"},
         "ack 0x8000\nack 0x0000\n",
         2,
         1,
         "execute 2 of 3 not taken; 1 after it not sent"},
        {{"refuse"}, "ack 0x0000\n", 1, 1, "execute 1 of 1 not taken; 0 after it not sent"},
    };
    for (const TTool& tool : kTools) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tool.Name) + " " + c.Texts.join(' ').toStdString());
            executes_.clear();
            topics_.clear();
            const ToolRun run = tool.Run(tool.Service + c.Texts);
            EXPECT_EQ(run.exitCode, c.ExitCode) << run.err;
            EXPECT_EQ(run.out, c.Out) << run.err;
            std::vector<std::string> expected;
            for (qsizetype i = 0; i < static_cast<qsizetype>(c.Sent); ++i)
                expected.push_back(c.Texts[i].toStdString() + '\0');
            EXPECT_EQ(executes_, expected);
            ASSERT_EQ(topics_.size(), 1u);
            EXPECT_EQ(topics_[0], "Topic 1");
            if (c.Message)
                EXPECT_NE(run.err.find(c.Message), std::string::npos) << run.err;
            else
                EXPECT_EQ(run.err, "");
        }
    }
}

// Asked to, they send every execute and say each one not taken; the status
// is that of the first.
TEST_F(DdeTools, KeepGoingSendsEveryExecute)
{
    const QStringList texts{"[CASH]", "busy", "refuse", "[SBT]"};
    for (const TTool& tool : kTools) {
        SCOPED_TRACE(tool.Name);
        executes_.clear();
        const ToolRun run = tool.Run(QStringList{"--keep-going"} + tool.Service + texts);
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_EQ(run.out, "ack 0x8000\nack 0x4000\nack 0x0000\nack 0x8000\n");
        EXPECT_EQ(executes_.size(), 4u);
        for (const char* message : {"execute 2 of 4 busy", "execute 3 of 4 not taken"})
            EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

TEST_F(DdeTools, HelpOnStandardOutput)
{
    for (const TTool& tool : kTools) {
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(tool.Name) + " " + help);
            const ToolRun run = tool.Run({help, "Orvlink95", "t", "[CASH]"});
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.err, "");
            for (const char* part :
                 {"usage: ", "options:", "  --  ", "exit status:", "0x4000", "  3  busy"})
                EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
        }
    }
    EXPECT_TRUE(topics_.empty());
}

// "--" ends the options: what follows goes as texts, also where it looks
// like an option.
TEST_F(DdeTools, TwoDashesEndTheOptions)
{
    struct Case
    {
        const TTool& Tool;
        QStringList Arguments;
    };
    const Case cases[] = {
        {kTools[0], {"Orvlink95", "t", "--", "--bytes", "-x"}},
        {kTools[0], {"--", "Orvlink95", "t", "--bytes", "-x"}},
        {kTools[1], {"--topic", "t", "--", "--bytes", "-x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Tool.Name) + " " + c.Arguments.join(' ').toStdString());
        executes_.clear();
        const ToolRun run = c.Tool.Run(c.Arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "ack 0x8000\nack 0x8000\n");
        EXPECT_EQ(executes_, (std::vector<std::string>{std::string("--bytes") + '\0',
                                                       std::string("-x") + '\0'}));
    }
}

// A mistake on the command line sends nothing: a message and exit status 2,
// the same in both tools.
TEST_F(DdeTools, RefuseTheSameMistakesAlike)
{
    struct Case
    {
        const TTool& Tool;
        QStringList Arguments;
        const char* Message;
    };
    const QString bitcoin = QString::fromUtf8("[TXT1,\u20BF]");
    const Case cases[] = {
        {kTools[0], {"--bogus", "Orvlink95", "t", "[CASH]"}, "--bogus"},
        {kTools[1], {"--bogus", "[CASH]"}, "--bogus"},
        {kTools[0], {"Orvlink95", "t", "[CASH]", "-x"}, "-- 'x'"},
        {kTools[1], {"[CASH]", "-x"}, "-x"},
        {kTools[0], {"--bytes=yes", "Orvlink95", "t", "[CASH]"}, "--bytes"},
        {kTools[1], {"[CASH]", "--service"}, "--service"},
        {kTools[1], {"--topic"}, "--topic"},
        {kTools[0], {"Orvlink95", "t", "[CASH]", bitcoin}, "(U+20BF) is not in Windows-1252"},
        {kTools[1], {"[CASH]", bitcoin}, "(U+20BF) is not in Windows-1252; nothing was sent"},
        {kTools[1], {"--topic", bitcoin, "[CASH]"}, "(U+20BF) is not in Windows-1252"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Tool.Name) + " " + c.Arguments.join(' ').toStdString());
        const ToolRun run = c.Tool.Run(c.Arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.Message), std::string::npos) << run.err;
        EXPECT_TRUE(topics_.empty());
        EXPECT_TRUE(executes_.empty());
    }
}

} // namespace
