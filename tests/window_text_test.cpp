// The texts the window makes of what it is told: the error box's message, the progress
// dialog's names elided to its width, its line of amounts and time left, and the memo after a
// copy.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>

#include "app/copy_report.h"
#include "app/error_box.h"
#include "app/progress_dialog.h"
#include "tests/window_support.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::string_literals;

// --- the error box's message -------------------------------------------------------------------

struct ErrorTextCase {
  const char* name;
  QString message;
  QString line;  // what the box shows before the closing lines
};

class ErrorBoxTextTest : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(ErrorBoxTextTest, AddsOnePeriodThenTheClosingLines) {
  const std::unique_ptr<QMessageBox> box = MakeErrorBox(GetParam().message, nullptr);
  EXPECT_EQ(box->text(), GetParam().line + kErrorBoxClosing);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorBoxTextTest,
    ::testing::Values(ErrorTextCase{"NoPeriod", u"Stream read error"_s, u"Stream read error."_s},
                      ErrorTextCase{"Period", u"Ends with one."_s, u"Ends with one."_s},
                      ErrorTextCase{"TwoPeriods", u"Ends with two.."_s, u"Ends with two.."_s},
                      ErrorTextCase{"OtherMark", u"Ends!"_s, u"Ends!."_s},
                      ErrorTextCase{"Empty", u""_s, u""_s}),
    NameOfCase);

// --- the progress dialog's lines --------------------------------------------------------------

// The dialog's first line fits the width given it, a short name keeping whole what a longer one
// does not need; the names go in as they are, "%2" and all.
struct NamesCase {
  const char* name;
  QStringList names;
  QStringList shown;  // as they stand in the line: whole, or their ends around "…"
};

class NamesWithinTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(NamesWithinTest, ElidesTheLongerNamesInTheMiddle) {
  const QFontMetrics metrics(QApplication::font());
  const int width = metrics.horizontalAdvance(u"Копирую "_s + QString(40, u'x'));
  const QString what = GetParam().names.size() == 1 ? u"Пишу %1"_s : u"Копирую %1 в %2"_s;
  const QString line = NamesWithin(what, GetParam().names, metrics, width);
  EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
  const QStringList& shown = GetParam().shown;
  const QString expected = shown.size() == 1 ? what.arg(shown[0]) : what.arg(shown[0], shown[1]);
  EXPECT_TRUE(QRegularExpression(u"^"_s + expected + u"$"_s).match(line).hasMatch())
      << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamesWithinTest,
    ::testing::Values(NamesCase{"BothFit", {u"a.txt"_s, u"b.txt"_s}, {u"a\\.txt"_s, u"b\\.txt"_s}},
                      NamesCase{"OneLong",
                                {u"a.txt"_s, QString(60, u'x') + u".bin"_s},
                                {u"a\\.txt"_s, u"x+…x+\\.bin"_s}},
                      NamesCase{"BothLong",
                                {QString(60, u'x') + u".1"_s, QString(60, u'y') + u".2"_s},
                                {u"x+…x+\\.1"_s, u"y+…y+\\.2"_s}},
                      NamesCase{"OneName", {QString(80, u'z')}, {u"z+…z+"_s}},
                      NamesCase{"PlaceholderInAName", {u"%2"_s, u"b"_s}, {u"%2"_s, u"b"_s}}),
    NameOfCase);

// The second line: the amount done of the total in Russian units, the time left once it can be
// told at the phase's own pace, and the flush to disk as a phase of its own.
struct AmountCase {
  const char* name;
  Phase phase;
  int64_t done;
  int64_t total;
  int64_t paceMs;
  int64_t paceDone;  // what the phase did in paceMs
  QString line;
};

class AmountLineTest : public ::testing::TestWithParam<AmountCase> {};

TEST_P(AmountLineTest, SaysHowMuchIsDoneAndHowLongIsLeft) {
  const AmountCase& c = GetParam();
  EXPECT_EQ(AmountLine(c.phase, c.done, c.total, c.paceMs, c.paceDone), c.line);
}

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(
    Amounts, AmountLineTest,
    ::testing::Values(
        AmountCase{"TooSoonToTell", Phase::Working, 1288490189, 3 * kGiB, 999, 1288490189,
                   u"1,2 ГБ из 3,0 ГБ"_s},
        AmountCase{"Seconds", Phase::Working, kGiB, 3 * kGiB, 2500, kGiB,
                   u"1,0 ГБ из 3,0 ГБ, осталось 5 с"_s},
        AmountCase{"RoundedUp", Phase::Working, kGiB, 3 * kGiB, 2001, kGiB,
                   u"1,0 ГБ из 3,0 ГБ, осталось 5 с"_s},
        AmountCase{"Minutes", Phase::Working, 10 * kMiB, 810 * kMiB, 1300, 10 * kMiB,
                   u"10,0 МБ из 810,0 МБ, осталось 1 мин 44 с"_s},
        AmountCase{"Hours", Phase::Working, kMiB, 4 * kGiB, 1500, kMiB,
                   u"1,0 МБ из 4,0 ГБ, осталось 1 ч 42 мин"_s},
        AmountCase{"Done", Phase::Working, 3 * kGiB, 3 * kGiB, 5000, 3 * kGiB,
                   u"3,0 ГБ из 3,0 ГБ"_s},
        AmountCase{"UnknownTotal", Phase::Working, 5 * kMiB, 0, 5000, 5 * kMiB, u"5,0 МБ"_s},
        AmountCase{"OutgrownTotal", Phase::Working, 6 * kMiB, 5 * kMiB, 5000, 6 * kMiB,
                   u"6,0 МБ"_s},
        AmountCase{"NoHeadway", Phase::Working, 5 * kMiB, 10 * kMiB, 5000, 0,
                   u"5,0 МБ из 10,0 МБ"_s},
        AmountCase{"Flushing", Phase::Flushing, 512 * kMiB, kGiB, 2000, 512 * kMiB,
                   u"Записываю на диск: 512,0 МБ из 1,0 ГБ, осталось 2 с"_s},
        // Most of the output was on the disk when the flush began: the rest goes at the pace of
        // what the flush itself wrote, 64 MiB in 2 s.
        AmountCase{"FlushingTheRest", Phase::Flushing, 768 * kMiB, kGiB, 2000, 64 * kMiB,
                   u"Записываю на диск: 768,0 МБ из 1,0 ГБ, осталось 8 с"_s},
        AmountCase{"FlushingUnknown", Phase::Flushing, 0, 0, 2000, 0, u"Записываю на диск"_s}),
    NameOfCase);

// The bar: the input's share while working, then the flush's share of what is left of it.
struct BarCase {
  const char* name;
  Phase phase;
  int64_t done;
  int64_t total;
  int fromSteps;
  int steps;
};

class BarStepsTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(BarStepsTest, NeverGoesBackAtTheFlush) {
  const BarCase& c = GetParam();
  EXPECT_EQ(BarSteps(c.phase, c.done, c.total, c.fromSteps, 1000), c.steps);
}

INSTANTIATE_TEST_SUITE_P(
    Shares, BarStepsTest,
    ::testing::Values(BarCase{"WorkingStarts", Phase::Working, 0, 3 * kGiB, 0, 0},
                      BarCase{"WorkingThird", Phase::Working, kGiB, 3 * kGiB, 0, 333},
                      BarCase{"WorkingDone", Phase::Working, 3 * kGiB, 3 * kGiB, 0, 1000},
                      // A flush told from 0 begins where the work left the bar.
                      BarCase{"FlushStartsWhereTheBarIs", Phase::Flushing, 0, kGiB, 990, 990},
                      BarCase{"FlushHalfOfTheRest", Phase::Flushing, kGiB / 2, kGiB, 500, 750},
                      BarCase{"FlushDone", Phase::Flushing, kGiB, kGiB, 990, 1000},
                      BarCase{"FlushAfterAFullBar", Phase::Flushing, kMiB, kGiB, 1000, 1000}),
    NameOfCase);

// --- the memo after a copy ----------------------------------------------------------------------

struct ReportCase {
  const char* name;
  std::string content;
  std::string report;
};

class CopyReportTest : public ::testing::TestWithParam<ReportCase> {
  InTempDir workDir_;
};

// Zero bytes and bytes that are no UTF-8 stay as they are: showing them is the window's affair.
TEST_P(CopyReportTest, ShowsTheContentThenTheCounts) {
  const ReportCase& c = GetParam();
  WriteWholeFile("source", c.content);
  EXPECT_EQ(CopyReport(CopyFile("source", "copy")), c.report);
  EXPECT_TRUE(ReadWholeFile("copy") == c.content);
}

const std::string kBinary = "a\0b\xff\xfe\xc3("s + std::string(1000, '\0') + "\x80z";

INSTANTIATE_TEST_SUITE_P(Contents, CopyReportTest,
                         ::testing::Values(ReportCase{"TenBytes", "0123456789",
                                                      "0123456789\n"
                                                      "_____________________________\n"
                                                      "Прочтено: 10 из 10 байт текста\n"
                                                      "Записано: 10 из 10 байт текста\n"},
                                           ReportCase{"Empty", "",
                                                      "_____________________________\n"
                                                      "Прочтено: 0 из 0 байт текста\n"
                                                      "Записано: 0 из 0 байт текста\n"},
                                           ReportCase{"EndsWithLineEnd", "line\n",
                                                      "line\n"
                                                      "_____________________________\n"
                                                      "Прочтено: 5 из 5 байт текста\n"
                                                      "Записано: 5 из 5 байт текста\n"},
                                           ReportCase{"Binary", kBinary,
                                                      kBinary +
                                                          "\n_____________________________\n"
                                                          "Прочтено: 1009 из 1009 байт текста\n"
                                                          "Записано: 1009 из 1009 байт текста\n"}),
                         NameOfCase);

// Past what the memo shows, the report shows the beginning, never cutting a character short,
// and says how much of it that is.
TEST(CopyReport, ShowsTheBeginningOfALongContent) {
  const struct {
    const char* what;
    std::string tail;  // what stands at the end of the bytes kept
    size_t shown;
  } cases[] = {
      {"ASCII", "ab", kCopyShownBytes},
      {"a character cut short", "a\xd0", kCopyShownBytes - 1},
      {"a character whole", "\xd0\xb6", kCopyShownBytes},
      {"four bytes cut after three", "\xf0\x9f\x98", kCopyShownBytes - 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopyResult copy;
    copy.shown = std::string(kCopyShownBytes - c.tail.size(), 'x') + c.tail;
    copy.size = copy.read = copy.written = int64_t{5} << 30;
    const std::string report = CopyReport(copy);
    EXPECT_EQ(report.substr(0, c.shown), copy.shown.substr(0, c.shown));
    EXPECT_EQ(report.substr(c.shown), "\n(показаны первые " + std::to_string(c.shown) +
                                          " из 5368709120 байт)\n"
                                          "_____________________________\n"
                                          "Прочтено: 5368709120 из 5368709120 байт текста\n"
                                          "Записано: 5368709120 из 5368709120 байт текста\n");
  }
}

}  // namespace
}  // namespace mime64
