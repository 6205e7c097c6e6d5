// TOutputFile: what each kind of target becomes after a commit, and after none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/output_file.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

namespace fs = std::filesystem;
using Links = TOutputFile::Links;

void WriteAndMaybeCommit(const std::string& name, Links links, bool commit) {
  TOutputFile output(name, links);
  output.Stream().WriteBuffer("new", 3);
  if (commit) output.Commit();
}

struct TargetCase {
  const char* name;
  std::function<void()> make;  // makes "target" (and "other") in the working directory
  Links links;
  std::string committed;       // what "target" reads after a commit
  std::string dropped;         // and after none; "<missing>" when no file is there
  std::string other;           // what "other" reads after either, "" when it is not made
};

const auto kNoTarget = [] {};
const auto kFile = [] { WriteWholeFile("target", "old"); };
const auto kLink = [] {
  WriteWholeFile("other", "old");
  fs::create_symlink("other", "target");
};
const auto kDanglingLink = [] { fs::create_symlink("other", "target"); };

class OutputFileTargets : public ::testing::TestWithParam<TargetCase> {
  InTempDir workDir_;
};

std::string Contents(const std::string& name) {
  return fs::exists(name) ? ReadWholeFile(name) : "<missing>";
}

TEST_P(OutputFileTargets, CommitPutsTheFileInPlaceAndNoCommitLeavesAll) {
  const TargetCase& c = GetParam();
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    c.make();
    const std::set<std::string> before = Names();
    WriteAndMaybeCommit("target", c.links, commit);
    EXPECT_EQ(Contents("target"), commit ? c.committed : c.dropped);
    if (!c.other.empty()) {
      EXPECT_EQ(Contents("other"), commit ? c.other : "old");
    }
    // No stray file, and no new name but the one committed.
    std::set<std::string> after = Names();
    after.insert("target");
    std::set<std::string> expected = before;
    expected.insert("target");
    if (c.links == Links::Follow && commit) expected.insert("other");
    EXPECT_EQ(after, expected);
    fs::remove("target");
    fs::remove("other");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputFileTargets,
    ::testing::Values(
        TargetCase{"NoFile", kNoTarget, Links::Replace, "new", "<missing>", ""},
        TargetCase{"File", kFile, Links::Replace, "new", "old", ""},
        TargetCase{"LinkReplaced", kLink, Links::Replace, "new", "old", "old"},
        TargetCase{"LinkFollowed", kLink, Links::Follow, "new", "old", "new"},
        TargetCase{"DanglingLinkReplaced", kDanglingLink, Links::Replace, "new", "<missing>",
                   ""},
        TargetCase{"DanglingLinkFollowed", kDanglingLink, Links::Follow, "new", "<missing>",
                   ""}),
    NameOfCase);

class OutputFile : public ::testing::Test {
  InTempDir workDir_;
};

TEST_F(OutputFile, HoldsTheFileItReplacesUntilItIsGone) {
  WriteWholeFile("target", "old");
  {
    TOutputFile output("target", Links::Replace);
    EXPECT_THROW(TFileStream("target", TFileStream::OpenReadOnly), EFOpenError);
    EXPECT_THROW(TOutputFile("target", Links::Follow), EFCreateError);
    output.Commit();
  }
  EXPECT_NO_THROW(TFileStream("target", TFileStream::OpenReadOnly));
}

TEST_F(OutputFile, AHeldFileIsRefusedAndLeft) {
  WriteWholeFile("target", "old");
  TFileStream holder("target", TFileStream::OpenReadOnly);
  EXPECT_EQ(MessageOf<EFCreateError>([] { TOutputFile("target", Links::Replace); }),
            "Unable to create file \"target\"");
  EXPECT_EQ(ReadWholeFile("target"), "old");
}

TEST_F(OutputFile, WhatIsNoOutputIsRefused) {
  fs::create_directory("folder");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  fs::create_symlink("loop", "loop");
  for (const std::string name : {"folder", "fifo", "loop", "missing/target"}) {
    SCOPED_TRACE(name);
    for (const Links links : {Links::Replace, Links::Follow}) {
      if (name == "loop" && links == Links::Replace) continue;  // a link is replaced
      EXPECT_EQ(MessageOf<EFCreateError>([&] { TOutputFile(name, links); }),
                "Unable to create file \"" + name + "\"");
    }
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"fifo", "folder", "loop"}));
}

// A device is written in place, and a commit tells when it refused the bytes.
TEST_F(OutputFile, CharacterDevicesAreWrittenInPlace) {
  {
    TOutputFile output("/dev/null", Links::Follow);
    EXPECT_TRUE(output.InPlace());
    output.Stream().WriteBuffer("new", 3);
    EXPECT_NO_THROW(output.Commit());
  }
  TOutputFile full("/dev/full", Links::Follow);
  full.Stream().WriteBuffer("new", 3);
  EXPECT_EQ(MessageOf<EWriteError>([&] { full.Commit(); }), "Stream write error");
}

}  // namespace
}  // namespace mime64
