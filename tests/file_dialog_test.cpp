// The window's file dialogs on Qt's offscreen platform: their list reads no file, they start in
// their folder whatever Qt remembers, and they show sizes, types and dates in Russian, in
// columns wide enough for them.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/data_size.h"
#include "app/file_dialog.h"
#include "app/file_list_model.h"
#include "app/unmain.h"
#include "tests/window_support.h"

namespace mime64 {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kEncodeTitle = u"Выберите файл. Результат: OutFile.bbb"_s;
const QString kDecodeTitle = u"Декодируем OutFile.bbb Задайте имя результата"_s;

// The names opened in a folder, as inotify tells them, from the time the watch is set.
class OpenedIn {
 public:
  explicit OpenedIn(const QString& folder) : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(inotify_, 0) << std::strerror(errno);
    EXPECT_GE(
        ::inotify_add_watch(inotify_, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS),
        0)
        << std::strerror(errno);
  }
  ~OpenedIn() { ::close(inotify_); }
  OpenedIn(const OpenedIn&) = delete;
  OpenedIn& operator=(const OpenedIn&) = delete;

  // The entries of the folder opened or read so far; the folder's own listing is not one.
  QStringList Entries() {
    alignas(inotify_event) char events[4096];
    ssize_t got;
    while ((got = ::read(inotify_, events, sizeof events)) > 0) {
      for (const char* at = events; at < events + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) opened_.append(QFile::decodeName(event->name));
        at += sizeof(inotify_event) + event->len;
      }
    }
    opened_.removeDuplicates();
    return opened_;
  }

 private:
  int inotify_;
  QStringList opened_;
};

// What a folder holds for the list: each entry, and the type the list gives it.
struct Entry {
  const char* name;
  enum Kind { kFile, kFolder, kFifo, kLink, kDanglingLink } kind;
  const char* mime;  // the type by its name; none for a folder
};

// Names that tell no type, a name that belies the content, a FIFO that would block a read, and
// links: none is read to tell its type.
const std::vector<Entry> kEntries = {
    {"data", Entry::kFile, "application/octet-stream"},
    {"x.unknownext", Entry::kFile, "application/octet-stream"},
    {"notes.txt", Entry::kFile, "text/plain"},
    {"picture.png", Entry::kFile, "image/png"},  // holds text
    {"archive.tar.gz", Entry::kFile, "application/x-compressed-tar"},
    {"pipe", Entry::kFifo, "application/octet-stream"},
    {"folder", Entry::kFolder, nullptr},
    {"link", Entry::kLink, "application/octet-stream"},
    {"dangling.txt", Entry::kDanglingLink, "text/plain"},
};

void MakeEntries(const QDir& folder) {
  for (const Entry& entry : kEntries) {
    const QString path = folder.filePath(QString::fromUtf8(entry.name));
    const QByteArray name = QFile::encodeName(path);
    switch (entry.kind) {
      case Entry::kFile: WriteBytes(path, "plain words, no magic\n"); break;
      case Entry::kFolder: ASSERT_TRUE(folder.mkdir(QString::fromUtf8(entry.name))); break;
      case Entry::kFifo:
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0) << std::strerror(errno);
        break;
      case Entry::kLink:
        ASSERT_EQ(::symlink("data", name.constData()), 0) << std::strerror(errno);
        break;
      case Entry::kDanglingLink:
        ASSERT_EQ(::symlink("missing", name.constData()), 0) << std::strerror(errno);
        break;
    }
  }
}

QString TypeOf(const Entry& entry) {
  if (entry.mime == nullptr) return u"Папка"_s;
  return QMimeDatabase().mimeTypeForName(QString::fromUtf8(entry.mime)).comment();
}

TEST(FileTypesByName, TellsTypesAndIconsWithoutOpeningAFile) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  ASSERT_NO_FATAL_FAILURE(MakeEntries(QDir(work.path())));
  OpenedIn opened(work.path());
  const FileTypesByName types;
  for (const Entry& entry : kEntries) {
    const QFileInfo info(QDir(work.path()).filePath(QString::fromUtf8(entry.name)));
    EXPECT_EQ(types.type(info), TypeOf(entry)) << entry.name;
    EXPECT_FALSE(types.icon(info).isNull()) << entry.name;
  }
  EXPECT_EQ(opened.Entries(), QStringList());
}

using FileDialogTest = WindowInItsFolder;

QTreeView& ListOf(QFileDialog* dialog) { return *dialog->findChild<QTreeView*>(u"treeView"_s); }

// Waits until the list of `dialog` shows each of `names` in its folder with its type.
void WaitForTheList(QFileDialog* dialog, const QStringList& names) {
  const QAbstractItemModel& list = *ListOf(dialog).model();
  const QModelIndex folder = ListOf(dialog).rootIndex();
  const auto listed = [&] {
    QStringList shown;
    for (int row = 0; row < list.rowCount(folder); ++row) {
      if (!list.index(row, 2, folder).data().toString().isEmpty()) {
        shown << list.index(row, 0, folder).data().toString();
      }
    }
    return shown.size() == names.size();
  };
  EXPECT_TRUE(QTest::qWaitFor(listed, 5000)) << "the list never showed its folder whole";
}

// The row of `name` in the list of `dialog`, each column's text.
QStringList RowOf(QFileDialog* dialog, const QString& name) {
  const QAbstractItemModel& list = *ListOf(dialog).model();
  const QModelIndex folder = ListOf(dialog).rootIndex();
  for (int row = 0; row < list.rowCount(folder); ++row) {
    if (list.index(row, 0, folder).data().toString() != name) continue;
    QStringList texts;
    for (int column = 0; column < 4; ++column) {
      texts << list.index(row, column, folder).data().toString();
    }
    return texts;
  }
  return {};
}

TEST_F(FileDialogTest, ListsAFolderWithoutOpeningAFile) {
  ASSERT_NO_FATAL_FAILURE(MakeEntries(QDir(work_.path())));
  OpenedIn opened(work_.path());
  // Qt's dialog leaves out what is neither a file nor a folder.
  std::vector<Entry> shown;
  QStringList names;
  for (const Entry& entry : kEntries) {
    if (entry.kind == Entry::kFifo || entry.kind == Entry::kDanglingLink) continue;
    shown.push_back(entry);
    names << QString::fromUtf8(entry.name);
  }
  Run(form_->b64_encode, {InFileDialog(kEncodeTitle, [&](QFileDialog* dialog) {
        WaitForTheList(dialog, names);
        for (const Entry& entry : shown) {
          EXPECT_EQ(RowOf(dialog, QString::fromUtf8(entry.name)).value(2), TypeOf(entry))
              << entry.name;
        }
        dialog->reject();
      })});
  EXPECT_EQ(opened.Entries(), QStringList());
}

// Names in every encoding: those that are not UTF-8, which Qt's own model leaves out, as well
// as long ones and emoji, which it lists. Each is listed as it should be shown, and a click
// picks the file by its own bytes, though two names look the same.
struct NameCase {
  QByteArray name;
  enum Kind { kFile, kFolder } kind;
  QString shown;  // empty where the list shows nothing
  bool text;      // named *.txt
};

const QString kFourUnknown = u"\uFFFD\uFFFD\uFFFD\uFFFD"_s;
const std::vector<NameCase> kNames = {
    {"\xd4\xc5\xd3\xd4.txt", NameCase::kFile, kFourUnknown + u".txt"_s, true},  // KOI8-R
    {"\xf2\xe5\xf1\xf2.txt", NameCase::kFile, kFourUnknown + u".txt"_s, true},  // CP1251
    {"\xd4\xc5\xd3\xd4.bin", NameCase::kFile, kFourUnknown + u".bin"_s, false},
    {QByteArray(251, '\xd4') + ".txt", NameCase::kFile,
     QString(251, QChar::ReplacementCharacter) + u".txt"_s, true},  // 255 bytes
    {"\xf0\x9f\x98\x80 \xd1\x84\xd0\xbe\xd1\x82\xd0\xbe.txt", NameCase::kFile,
     u"\U0001F600 фото.txt"_s, true},
    {QString(127, u'я').toUtf8() + "x", NameCase::kFile, QString(127, u'я') + u"x"_s,
     false},                                             // 255 bytes of UTF-8
    {".\xd4\xc5\xd3\xd4", NameCase::kFile, {}, false},   // hidden
    {"\xd0\xb0\xd4\xc5", NameCase::kFolder, {}, false},  // a folder the dialog cannot go into
};

class NamesTest : public FileDialogTest {
 protected:
  void SetUp() override {
    FileDialogTest::SetUp();
    for (const NameCase& c : kNames) {
      const std::string path = Exact(c.name).toStdString();
      if (c.kind == NameCase::kFolder) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << std::strerror(errno);
      } else {
        WriteWholeFile(path, "abc");
      }
    }
  }
  // QTemporaryDir, listing by Qt's means, would not see them all to remove them.
  void TearDown() override {
    for (const NameCase& c : kNames) ::remove(Exact(c.name).constData());
    FileDialogTest::TearDown();
  }
  QByteArray Exact(const QByteArray& name) const {
    return QFile::encodeName(work_.path()) + '/' + name;
  }
};

TEST_F(NamesTest, ListsEveryFileAndPicksTheOneClickedByItsBytes) {
  using Choice = std::pair<QString, QByteArray>;  // as offered, and as the system takes it
  std::vector<Choice> expected;
  std::vector<Choice> expectedText;
  for (const NameCase& c : kNames) {
    if (c.shown.isEmpty()) continue;
    expected.emplace_back(c.shown, Exact(c.name));
    if (c.text) expectedText.emplace_back(c.shown, Exact(c.name));
  }
  std::sort(expected.begin(), expected.end());
  std::sort(expectedText.begin(), expectedText.end());
  Run(form_->b64_encode, {InFileDialog(kEncodeTitle, [&](QFileDialog* dialog) {
        QStringList names;
        for (const Choice& choice : expected) names << choice.first;
        WaitForTheList(dialog, names);
        QAbstractItemView& view = ShownList(dialog);
        const auto clickEach = [&] {
          std::vector<Choice> chosen;
          const QModelIndex folder = view.rootIndex();
          for (int row = 0; row < view.model()->rowCount(folder); ++row) {
            const QModelIndex file = view.model()->index(row, kNameColumn, folder);
            Click(view, file);
            EXPECT_EQ(view.model()->index(row, kSizeColumn, folder).data().toString(),
                      u"3 байта"_s);
            EXPECT_EQ(view.model()->index(row, kTypeColumn, folder).data().toString(),
                      FileTypesByName::TypeOfFile(file.data().toString()));
            const QString offered = FileNameEdit(dialog)->text();
            chosen.emplace_back(
                offered, QByteArray::fromStdString(
                             SystemName(*dialog, QDir(dialog->directory()).filePath(offered))));
          }
          std::sort(chosen.begin(), chosen.end());
          return chosen;
        };
        EXPECT_EQ(clickEach(), expected);
        // The filters apply to them as to any file.
        dialog->selectNameFilter(u"Текстовые файлы (*.txt)"_s);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
              return view.model()->rowCount(view.rootIndex()) ==
                     static_cast<int>(expectedText.size());
            },
            5000));
        EXPECT_EQ(clickEach(), expectedText);
        dialog->reject();
      })});
}

// Qt keeps the folder that its dialogs were last in, in every Qt program, in QtProject.conf:
// here /proc, where Qt's own types would wait for ever on /proc/kmsg. Both dialogs start in the
// working directory without going anywhere first, the one made second too (made after the
// first has gone elsewhere, it would first go there).
TEST_F(FileDialogTest, StartInTheirFolderWhateverQtRemembers) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ASSERT_TRUE(QDir(home.path()).mkdir(u".config"_s));
  const QString config = home.filePath(u".config"_s);
  WriteBytes(QDir(config).filePath(u"QtProject.conf"_s),
             "[FileDialog]\nlastVisited=file:///proc\nhistory=file:///proc\n");
  InAFreshCopy(
      {{"HOME", QFile::encodeName(home.path())}, {"XDG_CONFIG_HOME", QFile::encodeName(config)}},
      [&] {
        ASSERT_TRUE(QDir(work_.path()).mkdir(u"sub"_s));
        const auto startsHere = [&](QFileDialog* dialog) {
          EXPECT_EQ(QDir(dialog->directory()), QDir(work_.path()));
          // Its history holds its folder alone.
          EXPECT_FALSE(dialog->findChild<QToolButton*>(u"backButton"_s)->isEnabled());
        };
        Run(form_->b64_encode, {InFileDialog(kEncodeTitle, [&](QFileDialog* dialog) {
              startsHere(dialog);
              dialog->setDirectory(Path(u"sub"_s));
              dialog->reject();
            })});
        Run(form_->decode, {InFileDialog(kDecodeTitle, [&](QFileDialog* dialog) {
              startsHere(dialog);
              dialog->reject();
            })});
        work_.remove();
      });
}

// Sizes, dates and types in Russian whatever the system's locale, each column wide enough for
// what it shows and on the screen without scrolling, the dialog too: from a small netbook's
// screen to a large one at twice the scale.
class FileListTest : public FileDialogTest, public ::testing::WithParamInterface<Screen> {};

TEST_P(FileListTest, ShowsSizesTypesAndDatesWhole) {
  QTemporaryFile config;
  InAFreshCopy(OnlyScreen(GetParam(), config), [&] {
    const QString image = u"образ-диска.iso"_s;
    {
      QFile file(Path(image));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_TRUE(file.resize(qint64{3} << 30));  // sparse: no disk taken
    }
    WriteBytes(Path(u"заметки.txt"_s), "words");
    ASSERT_TRUE(QDir(work_.path()).mkdir(u"папка"_s));
    Run(form_->b64_encode, {InFileDialog(kEncodeTitle, [&](QFileDialog* dialog) {
          // The list in columns, as the user may ask for it.
          dialog->setViewMode(QFileDialog::Detail);
          ASSERT_TRUE(ListOf(dialog).isVisible());
          WaitForTheList(dialog, {image, u"заметки.txt"_s, u"папка"_s});
          const QStringList row = RowOf(dialog, image);
          ASSERT_EQ(row.size(), 4);
          EXPECT_EQ(row[1], u"3,0 ГБ"_s);
          EXPECT_EQ(row[2], FileTypesByName().type(QFileInfo(Path(image))));
          EXPECT_EQ(row[3],
                    QLocale(QLocale::Russian)
                        .toString(QFileInfo(Path(image)).lastModified(), QLocale::ShortFormat));
          EXPECT_TRUE(QRegularExpression(u"^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$"_s)
                          .match(row[3])
                          .hasMatch())
              << row[3].toStdString();
          EXPECT_EQ(RowOf(dialog, u"заметки.txt"_s).value(1), u"5 байт"_s);

          QTreeView& list = ListOf(dialog);
          QHeaderView& header = *list.header();
          const auto fits = [&] {
            // The dialog may grow for its columns.
            const int room = list.viewport()->width();
            for (int column = 1; column < 4; ++column) {
              if (header.sectionSize(column) <
                      static_cast<QAbstractItemView&>(list).sizeHintForColumn(column) ||
                  header.sectionSize(column) < header.sectionSizeHint(column) ||
                  header.sectionViewportPosition(column) + header.sectionSize(column) > room) {
                return false;
              }
            }
            return true;
          };
          EXPECT_TRUE(QTest::qWaitFor(fits, 2000))
              << "name " << header.sectionSize(0) << ", size " << header.sectionSize(1) << ", type "
              << header.sectionSize(2) << ", date " << header.sectionSize(3) << " in "
              << list.viewport()->width();
          const QRect screen = dialog->screen()->availableGeometry();
          EXPECT_TRUE(screen.contains(dialog->frameGeometry())) << dialog->frameGeometry();
          dialog->reject();
        })});
    work_.remove();
  });
}

INSTANTIATE_TEST_SUITE_P(Screens, FileListTest,
                         ::testing::Values(Screen{{1024, 600}, 1}, Screen{{1920, 1080}, 2}),
                         [](const auto& info) { return NameOf(info.param); });

// Below a kilobyte a size is a whole count, with the plural form Russian gives it.
TEST_F(FileDialogTest, SizesBelowAKilobyteTakeTheirPluralForm) {
  const struct {
    int64_t bytes;
    QString shown;
  } cases[] = {
      {0, u"0 байт"_s},
      {1, u"1 байт"_s},
      {2, u"2 байта"_s},
      {4, u"4 байта"_s},
      {5, u"5 байт"_s},
      {11, u"11 байт"_s},
      {12, u"12 байт"_s},
      {14, u"14 байт"_s},
      {21, u"21 байт"_s},
      {22, u"22 байта"_s},
      {104, u"104 байта"_s},
      {112, u"112 байт"_s},
      {1023, u"1\u00A0023 байта"_s},
      {1024, u"1,0 кБ"_s},
  };
  for (const auto& c : cases) EXPECT_EQ(DataSize(c.bytes), c.shown) << c.bytes;
}

}  // namespace
}  // namespace mime64
