// The sales-file writer on real files in a temporary program folder, with a
// fixed clock, a shortened warning rhythm and a reader process that holds
// the lock file.
#include "tarvolo/FileVen.h"

#include "platform/ui/Application.h"
#include "platform/ui/TerminationSignals.h"
#include "tarvolo/ProgramState.h"
#include "tests/support/RunLoop.h"
#include "tests/tarvolo/FormMainFixture.h"
#include "tools/RegisterSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWaitMs = 30000;
// Short enough for a quick test, long enough to tell a rhythm from a spin.
constexpr int kWarningMs = 200;
constexpr int kPauseMs = 10;
constexpr int kGiveUpMs = 300;

const TDateTimeParts kStart{2026, 3, 5, 14, 7, 9, 45};
const std::string kStartDigits = "20260305140709045";
const std::string kLockWarning =
    "ATTENZIONE: il file Tarvolx.lck\n\xE8 presente da oltre 5 secondi.";
const std::string kSalesWarning =
    "ATTENZIONE: il file del venduto\n\xE8 in uso da un'altra applicazione\nda oltre 5 secondi.";

double FixedClock()
{
    return EncodeDateTime(kStart);
}

std::string Padded(const std::string& text, size_t width)
{
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
}

TFileVenRecord Sale(int port, const std::string& data, const TDateTimeParts& at = kStart)
{
    TFileVenRecord record;
    record.DateTime = EncodeDateTime(at);
    record.Kind = 'S';
    record.PortNumber = static_cast<int16_t>(port);
    for (size_t i = 0; i < data.size() && i < sizeof record.FrameData; ++i)
        record.FrameData[i] = static_cast<uint8_t>(data[i]);
    return record;
}

std::string ExpectedSaleLine(int port, const std::string& data,
                             const std::string& digits = kStartDigits)
{
    char head[3];
    std::snprintf(head, sizeof head, "%02i", port);
    return head + digits + "S" + std::string(12, '0') +
           Padded(data.size() > 10 ? data.substr(10) : "", 35);
}

std::string Header()
{
    return "00" + kStartDigits + std::string(48, '0');
}

class FileVenTest : public TProgramFolderTest
{
  protected:
    void TearDown() override
    {
        Writer.reset();
        TProgramFolderTest::TearDown();
    }

    // Returns once the writer has written the header of its start, unless
    // a reader holds the lock.
    void StartWriter(bool waitForHeader = true)
    {
        const size_t before = waitForHeader ? Contents().size() : 0;
        Writer =
            std::make_unique<TThreadFileVen>(true, FixedClock, kWarningMs, kPauseMs, kGiveUpMs);
        ASSERT_TRUE(WaitFor([&] { return Writer->ThreadStatus() != TThreadFileVen::Created; }));
        if (waitForHeader) {
            ASSERT_TRUE(WaitFor([&] { return Contents().size() >= before + 69; }, kWaitMs));
            // The header is in the file before the writer lets its lock go:
            // a test that then moves the folder would move the lock too.
            ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(LockPath()); }, kWaitMs));
        }
    }

    std::string SalesPath() const
    {
        return Dir + "/05032026" + ProgramState.InstanceSuffix + ".ven";
    }
    std::string LockPath() const { return Dir + "/Tarvolx" + ProgramState.InstanceSuffix + ".lck"; }
    std::string Contents() const { return ReadWholeFile(SalesPath()); }

    bool WaitForLines(size_t lines)
    {
        return WaitFor([&] { return Contents().size() >= lines * 69; }, kWaitMs);
    }

    size_t BoxesWithText(const std::string& ansi) const
    {
        size_t count = 0;
        for (const TLoggedBox& box : ReadBoxLog(BoxLog))
            count += box.Text == Utf8(ansi);
        return count;
    }

    bool WaitForBox(const std::string& ansi)
    {
        return WaitFor([&] { return BoxesWithText(ansi) > 0; }, kWaitMs);
    }

    std::unique_ptr<TThreadFileVen> Writer;
};

TEST(FileVenDateTime, EncodesAndDecodesTheClassLibraryDate)
{
    struct Case
    {
        TDateTimeParts Parts;
        double Value;
    };
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},    {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{2000, 1, 1, 12, 0, 0, 0}, 36526.5}, {{2024, 2, 29, 6, 0, 0, 0}, 45351.25},
        {{1899, 12, 29, 18, 0, 0, 0}, -0.25},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.Parts), c.Value) << c.Value;
        const TDateTimeParts back = DecodeDateTime(c.Value);
        EXPECT_EQ(back.Year, c.Parts.Year);
        EXPECT_EQ(back.Month, c.Parts.Month);
        EXPECT_EQ(back.Day, c.Parts.Day);
        EXPECT_EQ(back.Hour, c.Parts.Hour);
    }
    // Milliseconds survive the round trip, also at the end of a day.
    for (const TDateTimeParts& parts : {kStart, TDateTimeParts{2026, 12, 31, 23, 59, 59, 999},
                                        TDateTimeParts{2026, 1, 1, 0, 0, 0, 1}}) {
        const TDateTimeParts back = DecodeDateTime(EncodeDateTime(parts));
        EXPECT_EQ(HeaderLine(back), HeaderLine(parts));
    }
    // Nonsense gives a printable date, never a crash.
    EXPECT_EQ(HeaderLine(DecodeDateTime(1e300)).size(), 67u);
}

TEST(FileVenLines, HeaderAndFileNames)
{
    EXPECT_EQ(HeaderLine(kStart), Header());
    EXPECT_EQ(HeaderLine(kStart).size(), 67u);
    EXPECT_EQ(SalesFileName("/p", kStart, ""), "/p/05032026.ven");
    EXPECT_EQ(SalesFileName("/p", kStart, "#2"), "/p/05032026#2.ven");
    EXPECT_EQ(LockFileName("/p", ""), "/p/Tarvolx.lck");
    EXPECT_EQ(LockFileName("/p", "#2"), "/p/Tarvolx#2.lck");
}

TEST(FileVenLines, SaleLineColumns)
{
    const std::string sale = TRegisterSim::SaleData('S', "1 ACQUA FRIZZANTE 0000000120");
    struct Case
    {
        const char* Name;
        std::string Data;
        std::string Text; // the 35 characters expected from offset 32
    };
    std::string zeroAt20 = TRegisterSim::SaleData('N', "123456789XYZ");
    zeroAt20[20] = '\0';
    const Case cases[] = {
        {"sale", sale, Padded(sale.substr(10), 35)},
        {"fewer than 11 bytes", "0123456789", std::string(35, ' ')},
        {"zero at 20", zeroAt20, Padded(zeroAt20.substr(10, 10), 35)},
        {"longer than 35", TRegisterSim::SaleData('S', std::string(40, 'K')),
         "S" + std::string(34, 'K')},
        {"control bytes",
         TRegisterSim::SaleData('S', "A\rB\nC\x01"
                                     "D\x1F"),
         Padded("SA B C D ", 35)},
        {"Latin-1 kept", TRegisterSim::SaleData('S', "CAFF\xC8"), Padded("SCAFF\xC8", 35)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string line = SaleLine(Sale(2, c.Data));
        ASSERT_EQ(line.size(), 67u);
        EXPECT_EQ(line.substr(0, 32), "02" + kStartDigits + "S" + std::string(12, '0'));
        EXPECT_EQ(line.substr(32), c.Text);
    }
    // The time of the record, not of the writing, stands in the line.
    const TDateTimeParts at{2025, 11, 30, 8, 5, 3, 7};
    EXPECT_EQ(SaleLine(Sale(4, sale, at)).substr(0, 19), "0420251130080503007");
}

TEST_F(FileVenTest, HeaderAtEveryStartAndEachSaleByteForByte)
{
    StartWriter();
    EXPECT_EQ(Contents(), Header() + "\r\n");
    const std::string first = TRegisterSim::SaleData('S', "1 ACQUA 0000000120");
    const std::string second = TRegisterSim::SaleData('N', "2 PANE");
    EXPECT_TRUE(Writer->AddRecord(Sale(2, first)));
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_TRUE(Writer->AddRecord(Sale(3, second)));
    ASSERT_TRUE(WaitForLines(3));
    Writer->StopAndWait();
    EXPECT_EQ(Writer->ThreadStatus(), TThreadFileVen::Ended);
    Writer.reset();
    // A second start appends its own header to the same day's file.
    StartWriter();
    Writer.reset();
    EXPECT_EQ(Contents(), Header() + "\r\n" + ExpectedSaleLine(2, first) + "\r\n" +
                              ExpectedSaleLine(3, second) + "\r\n" + Header() + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(LockPath()));
    EXPECT_TRUE(ReadBoxLog(BoxLog).empty());
}

TEST_F(FileVenTest, SecondInstanceWritesItsOwnFileUnderItsOwnLock)
{
    // The first instance's lock is held by its reader; the second instance
    // is not held up by it.
    std::FILE* firstLock = std::fopen((Dir + "/Tarvolx.lck").c_str(), "w");
    ASSERT_NE(firstLock, nullptr);
    std::fclose(firstLock);
    ProgramState.InstanceSuffix = "#2";
    StartWriter();
    EXPECT_EQ(Writer->SalesFilePath(), Dir + "/05032026#2.ven");
    EXPECT_EQ(Writer->LockFilePath(), Dir + "/Tarvolx#2.lck");
    const std::string sale = TRegisterSim::SaleData('S', "9 LATTE");
    Writer->AddRecord(Sale(1, sale));
    Writer.reset();
    EXPECT_EQ(ReadWholeFile(Dir + "/05032026#2.ven"),
              Header() + "\r\n" + ExpectedSaleLine(1, sale) + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(Dir + "/05032026.ven"));
    EXPECT_FALSE(std::filesystem::exists(Dir + "/Tarvolx#2.lck"));
    EXPECT_TRUE(std::filesystem::exists(Dir + "/Tarvolx.lck"));
}

// The program that reads the sales file looks for the names with the suffix
// as typed: only '/' and the escape character '%' are written as "%XX", so
// no suffix leaves the program folder and no two share a file.
TEST_F(FileVenTest, SuffixNamesTheFilesAsTyped)
{
    struct Case
    {
        std::string Suffix;
        std::string FileForm;
    };
    const Case cases[] = {
        {"#Cassa 2", "#Cassa 2"},
        {"#Caff\xE8", "#Caff\xE8"},         // typed in Windows-1252
        {"#Caff\xC3\xA8", "#Caff\xC3\xA8"}, // typed in UTF-8
        {"#Bar/Sala", "#Bar%2FSala"},
        {"#../x", "#..%2Fx"},
        {"#50%", "#50%25"},
        // Typed as the escaped form of the suffix above it: a file of its own.
        {"#Bar%2FSala", "#Bar%252FSala"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        ProgramState.InstanceSuffix = c.Suffix;
        StartWriter(false);
        EXPECT_EQ(Writer->SalesFilePath(), Dir + "/05032026" + c.FileForm + ".ven") << c.Suffix;
        EXPECT_EQ(Writer->LockFilePath(), Dir + "/Tarvolx" + c.FileForm + ".lck") << c.Suffix;
        const std::string sale = TRegisterSim::SaleData('S', "1 " + c.Suffix);
        Writer->AddRecord(Sale(1, sale));
        Writer.reset();
        EXPECT_EQ(ReadWholeFile(Dir + "/05032026" + c.FileForm + ".ven"),
                  Header() + "\r\n" + ExpectedSaleLine(1, sale) + "\r\n")
            << c.Suffix;
        expected.push_back("05032026" + c.FileForm + ".ven");
    }
    // Every file in the program folder itself, each of its own suffix.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir))
        names.push_back(entry.path().lexically_relative(Dir).string());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(ReadBoxLog(BoxLog).empty());

    // The reading program's lock, named with the blank as typed, holds the
    // writer of that instance.
    ProgramState.InstanceSuffix = "#Cassa 2";
    StartWriter();
    const std::string lock = WriteFileIn(Dir, "Tarvolx#Cassa 2.lck", "reading");
    const std::string before = Contents();
    Writer->AddRecord(Sale(2, TRegisterSim::SaleData('S', "2 PANE")));
    ASSERT_TRUE(
        WaitForBox("ATTENZIONE: il file Tarvolx#Cassa 2.lck\n\xE8 presente da oltre 5 secondi."));
    EXPECT_EQ(Contents(), before);
    std::filesystem::remove(lock);
    EXPECT_TRUE(WaitForLines(4));
}

TEST_F(FileVenTest, BufferingWritesAtTheSixteenthSaleAndAtTheStop)
{
    ProgramState.BufferFileVEN = true;
    StartWriter();
    std::string expected = Header() + "\r\n";
    for (int i = 1; i <= 15; ++i) {
        const std::string sale = TRegisterSim::SaleData('S', "SALE " + std::to_string(i));
        Writer->AddRecord(Sale(1, sale));
        expected += ExpectedSaleLine(1, sale) + "\r\n";
    }
    // Fifteen waiting do not wake the writer.
    EXPECT_EQ(Contents(), Header() + "\r\n");
    const std::string sixteenth = TRegisterSim::SaleData('S', "SALE 16");
    Writer->AddRecord(Sale(1, sixteenth));
    expected += ExpectedSaleLine(1, sixteenth) + "\r\n";
    ASSERT_TRUE(WaitForLines(17));
    EXPECT_EQ(Contents(), expected);

    // A few more stay queued until the stop, which writes them.
    for (int i = 17; i <= 19; ++i) {
        const std::string sale = TRegisterSim::SaleData('S', "SALE " + std::to_string(i));
        Writer->AddRecord(Sale(1, sale));
        expected += ExpectedSaleLine(1, sale) + "\r\n";
    }
    Writer.reset();
    EXPECT_EQ(Contents(), expected);
}

TEST_F(FileVenTest, ReaderHoldingTheLockGetsTheWarningThenTheLineIsWritten)
{
    StartWriter();
    // The reading program: takes the lock, and lets it go when told.
    const std::string command =
        "sh -c 'printf reading > \"$1\"; read line; rm -f \"$1\"' sh " + LockPath();
    std::FILE* reader = popen(command.c_str(), "w");
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(LockPath()); }, kWaitMs));

    const std::string sale = TRegisterSim::SaleData('S', "1 ACQUA");
    Writer->AddRecord(Sale(2, sale));
    ASSERT_TRUE(WaitForBox(kLockWarning));
    // Nothing was written while the reader held the lock.
    EXPECT_EQ(Contents(), Header() + "\r\n");
    EXPECT_EQ(ReadWholeFile(LockPath()), "reading");

    std::fputs("done\n", reader);
    EXPECT_EQ(pclose(reader), 0);
    ASSERT_TRUE(WaitForLines(2));
    Writer.reset();
    EXPECT_EQ(Contents(), Header() + "\r\n" + ExpectedSaleLine(2, sale) + "\r\n");
    const std::vector<TLoggedBox> boxes = ReadBoxLog(BoxLog);
    ASSERT_FALSE(boxes.empty());
    for (const TLoggedBox& box : boxes) {
        EXPECT_EQ(box.Text, Utf8(kLockWarning));
        EXPECT_EQ(box.Caption, "Tarvolo");
        EXPECT_EQ(box.Icon, "warning");
    }
}

TEST_F(FileVenTest, SalesFileThatCannotBeOpenedIsRetriedUnderTheLock)
{
    StartWriter();
    // Something else stands where the sales file belongs.
    std::filesystem::rename(SalesPath(), Root + "/moved.ven");
    std::filesystem::create_directory(SalesPath());
    const std::string sale = TRegisterSim::SaleData('S', "7 OLIO");
    Writer->AddRecord(Sale(1, sale));
    ASSERT_TRUE(WaitForBox(kSalesWarning));
    // The lock is held while the writer waits, and says who holds it.
    EXPECT_EQ(ReadWholeFile(LockPath()), "File " + SalesPath() + " bloccato da Tarvolo");

    // The reader removes the lock meanwhile: the writer cannot, and says so.
    std::filesystem::remove(LockPath());
    // The file comes back in one step: a writer that tried in a gap between
    // two steps would make a new file of its own there.
    ASSERT_EQ(renameat2(AT_FDCWD, (Root + "/moved.ven").c_str(), AT_FDCWD, SalesPath().c_str(),
                        RENAME_EXCHANGE),
              0)
        << std::strerror(errno);
    std::filesystem::remove(Root + "/moved.ven");
    ASSERT_TRUE(WaitForLines(2));
    Writer.reset();
    EXPECT_EQ(Contents(), Header() + "\r\n" + ExpectedSaleLine(1, sale) + "\r\n");
    ASSERT_TRUE(WaitFor([&] { return BoxesWithText("Errore 2\nnel rimuovere Tarvolx.LCK") == 1; },
                        kWaitMs));
    for (const TLoggedBox& box : ReadBoxLog(BoxLog)) {
        EXPECT_EQ(box.Caption, "Tarvolo");
        if (box.Text == Utf8(kSalesWarning))
            EXPECT_EQ(box.Icon, "warning");
        else
            EXPECT_EQ(box.Icon, "error");
    }
}

TEST_F(FileVenTest, LockThatCannotBeCreatedIsRetriedAndReportedWithItsReason)
{
    StartWriter();
    // The program folder goes away for a while (a network share that drops).
    std::filesystem::rename(Dir, Root + "/away");
    const std::string sale = TRegisterSim::SaleData('S', "3 SALE");
    Writer->AddRecord(Sale(1, sale));
    // No reader holds the lock: the box says why it cannot be made.
    ASSERT_TRUE(WaitForBox(std::string("ATTENZIONE: impossibile creare il file Tarvolx.lck:\n") +
                           std::strerror(ENOENT)));
    EXPECT_EQ(BoxesWithText(kLockWarning), 0u);
    std::filesystem::rename(Root + "/away", Dir);
    ASSERT_TRUE(WaitForLines(2));
    Writer.reset();
    EXPECT_EQ(Contents(), Header() + "\r\n" + ExpectedSaleLine(1, sale) + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(LockPath()));
}

std::string WriteFailureBox(int error)
{
    return std::string("ATTENZIONE: errore nella scrittura del file del venduto:\n") +
           std::strerror(error) + "\n\nLa vendita sar\xE0 registrata appena possibile.";
}

// The process ignores SIGXFSZ, as the programs do, and gets its file-size
// limit back at the end.
class FileSizeLimit
{
  public:
    FileSizeLimit()
    {
        struct sigaction ignore
        {
        };
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &SavedAction);
        getrlimit(RLIMIT_FSIZE, &Saved);
    }
    ~FileSizeLimit()
    {
        Lift();
        sigaction(SIGXFSZ, &SavedAction, nullptr);
    }
    bool Set(rlim_t bytes)
    {
        rlimit limit = Saved;
        limit.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    void Lift() { setrlimit(RLIMIT_FSIZE, &Saved); }

  private:
    rlimit Saved{};
    struct sigaction SavedAction
    {
    };
};

TEST_F(FileVenTest, WriteCutShortIsUndoneReportedAndWrittenWhenThereIsRoom)
{
    StartWriter();
    // A file already near the limit, with whole lines only.
    constexpr size_t kLines = 4000;
    std::string lines;
    for (size_t i = 1; i < kLines; ++i)
        lines += Header() + "\r\n";
    {
        std::FILE* file = std::fopen(SalesPath().c_str(), "ab");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(lines.data(), 1, lines.size(), file), lines.size());
        ASSERT_EQ(std::fclose(file), 0);
    }
    const std::string before = Contents();
    ASSERT_EQ(before.size(), kLines * 69);
    FileSizeLimit limit;
    // Room for 25 bytes of the next line only.
    ASSERT_TRUE(limit.Set(before.size() + 25));
    const std::string sale = TRegisterSim::SaleData('S', "9 PANE");
    Writer->AddRecord(Sale(3, sale));
    ASSERT_TRUE(WaitForBox(WriteFailureBox(EFBIG)));
    // No piece of the line stays behind, and the sale waits.
    EXPECT_EQ(Contents(), before);
    limit.Lift();
    ASSERT_TRUE(WaitForLines(kLines + 1));
    Writer.reset();
    EXPECT_EQ(Contents(), before + ExpectedSaleLine(3, sale) + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(LockPath()));
}

TEST_F(FileVenTest, FullDiskIsReportedAndTheSaleWrittenOnceThereIsRoom)
{
    StartWriter();
    // The sales file lies on a device that is always full.
    std::filesystem::rename(SalesPath(), Root + "/kept.ven");
    std::filesystem::create_symlink("/dev/full", SalesPath());
    const std::string first = TRegisterSim::SaleData('S', "1 LATTE");
    const std::string second = TRegisterSim::SaleData('S', "2 BURRO");
    Writer->AddRecord(Sale(1, first));
    Writer->AddRecord(Sale(2, second));
    ASSERT_TRUE(WaitForBox(WriteFailureBox(ENOSPC)));
    std::filesystem::remove(SalesPath());
    std::filesystem::rename(Root + "/kept.ven", SalesPath());
    ASSERT_TRUE(WaitForLines(3));
    Writer.reset();
    EXPECT_EQ(Contents(), Header() + "\r\n" + ExpectedSaleLine(1, first) + "\r\n" +
                              ExpectedSaleLine(2, second) + "\r\n");
    for (const TLoggedBox& box : ReadBoxLog(BoxLog)) {
        EXPECT_EQ(box.Icon, "warning");
        EXPECT_EQ(box.Caption, "Tarvolo");
    }
}

TEST_F(FileVenTest, FullQueueWaitsForRoomInsteadOfDroppingSales)
{
    StartWriter();
    std::FILE* lock = std::fopen(LockPath().c_str(), "w");
    ASSERT_NE(lock, nullptr);
    std::fclose(lock);
    // The POS server's thread hands over more sales than the queue holds
    // while the reader keeps the file.
    constexpr int kSales = TThreadFileVen::kRecordQueueCapacity + 10;
    std::atomic<int> handedOver{0};
    std::thread producer([&] {
        for (int i = 0; i < kSales; ++i) {
            if (Writer->AddRecord(Sale(1, TRegisterSim::SaleData('S', std::to_string(i)))))
                ++handedOver;
        }
    });
    ASSERT_TRUE(WaitForBox(kLockWarning));
    ASSERT_TRUE(WaitFor([&] { return handedOver.load() >= TThreadFileVen::kRecordQueueCapacity; },
                        kWaitMs));
    std::filesystem::remove(LockPath());
    producer.join();
    EXPECT_EQ(handedOver.load(), kSales);
    Writer.reset();
    std::string expected = Header() + "\r\n";
    for (int i = 0; i < kSales; ++i)
        expected += ExpectedSaleLine(1, TRegisterSim::SaleData('S', std::to_string(i))) + "\r\n";
    EXPECT_EQ(Contents(), expected);
}

// A termination signal while a line cannot be written: a short while later
// the writer gives the lines up, each to standard error as the file would
// have held it, and the stop is over; the reader's lock stays its own.
TEST_F(FileVenTest, TerminationSignalEndsTheWaitAndReportsTheLinesGivenUp)
{
    struct Case
    {
        const char* Name;
        bool ReaderHoldsLock;
    };
    for (const Case& c : {Case{"reader holds the lock", true}, Case{"disk full", false}}) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(SalesPath());
        if (c.ReaderHoldsLock) {
            // Held from before the start: the header itself waits.
            std::FILE* lock = std::fopen(LockPath().c_str(), "w");
            ASSERT_NE(lock, nullptr);
            std::fputs("reading", lock);
            ASSERT_EQ(std::fclose(lock), 0);
        } else {
            std::filesystem::create_symlink("/dev/full", SalesPath());
        }
        platform::TTerminationSignals watcher;
        watcher.SetHandler([](int) {});
        const int givenUpBefore = TThreadFileVen::LinesGivenUp();
        StartWriter(false);
        const std::string first = TRegisterSim::SaleData('S', "1 LATTE");
        const std::string second = TRegisterSim::SaleData('S', "2 BURRO");
        ASSERT_TRUE(Writer->AddRecord(Sale(1, first)));
        ASSERT_TRUE(Writer->AddRecord(Sale(2, second)));
        testing::internal::CaptureStderr();
        raise(SIGTERM);
        Writer.reset();
        const std::string reported = testing::internal::GetCapturedStderr();
        EXPECT_EQ(TThreadFileVen::LinesGivenUp(), givenUpBefore + 3);
        const std::string heading =
            "Tarvolo: ATTENZIONE: riga non registrata nel file " + SalesPath() + ":\n";
        EXPECT_EQ(reported, heading + Header() + "\n" + heading + ExpectedSaleLine(1, first) +
                                "\n" + heading + ExpectedSaleLine(2, second) + "\n");
        if (c.ReaderHoldsLock) {
            EXPECT_FALSE(std::filesystem::exists(SalesPath()));
            EXPECT_EQ(ReadWholeFile(LockPath()), "reading");
            std::filesystem::remove(LockPath());
        } else {
            EXPECT_FALSE(std::filesystem::exists(LockPath()));
            std::filesystem::remove(SalesPath());
        }
    }
}

} // namespace
