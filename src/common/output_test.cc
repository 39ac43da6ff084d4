// Tests of the buffered text outputs and of the outputs opened when their first line is written.
#include "common/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory_platform.h"

namespace convrt {
namespace {

constexpr std::string_view kQuestion3 =
    "File name missing or blank - please enter file name\nUNIT 3? ";

LineBuilder line_of(std::string_view text) {
  LineBuilder b;
  b.text(text);
  return b;
}

// Counts the occurrences of `what` in `text`.
int count(std::string_view text, std::string_view what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The platform of one run: console, files and the first-use names with the run's arguments.
struct Platform {
  explicit Platform(std::vector<std::string> args, std::string typed = {})
      : console(std::move(typed)), screen(console), names(std::move(args), screen, fs) {}
  MemoryConsole console;
  Screen screen;
  MemoryFileSystem fs;
  FirstUseNames names;
};

TEST(FirstUseOutput, OpenedByFirstLineFromTrimmedArgument) {
  // Only the surrounding blanks are removed; the tab stays part of the name.
  Platform run({"  LIST.TXT\t "});
  FirstUseOutput listing(run.names, 3);
  EXPECT_FALSE(listing.opened());
  EXPECT_TRUE(run.fs.files.empty()) << "nothing is created before the first line";

  listing.write_line(line_of("FIRST"));
  EXPECT_TRUE(listing.opened());
  listing.write_line(line_of("SECOND"));
  EXPECT_TRUE(listing.close());
  EXPECT_FALSE(listing.failed());
  EXPECT_EQ(run.fs.files.at("LIST.TXT\t"), "FIRST\r\nSECOND\r\n");
  EXPECT_EQ(run.fs.files.size(), 1u);
  EXPECT_EQ(run.console.screen, "") << "no question when an argument names the output";
}

TEST(FirstUseOutput, AskedAtTheConsoleWhenNoArgumentIsLeft) {
  Platform run({}, "  LIST.TXT  \n");
  FirstUseOutput listing(run.names, 3);
  listing.write_line(line_of("A"));
  listing.write_line(line_of("B"));  // appended without a new question
  EXPECT_TRUE(listing.close());
  EXPECT_EQ(run.console.screen, kQuestion3);
  EXPECT_EQ(run.fs.files.at("LIST.TXT"), "A\r\nB\r\n");
}

TEST(FirstUseOutput, QuestionRepeatedUntilTheAnswerIsNotBlank) {
  Platform run({}, "\n   \nLIST.TXT\n");
  FirstUseOutput listing(run.names, 3);
  listing.write_line(line_of("A"));
  EXPECT_TRUE(listing.close());
  // Each question starts on a fresh screen line.
  const std::string q(kQuestion3);
  EXPECT_EQ(run.console.screen, q + "\n" + q + "\n" + q);
  EXPECT_EQ(run.fs.files.at("LIST.TXT"), "A\r\n");
}

TEST(FirstUseOutput, BlankArgumentLeadsToTheQuestion) {
  Platform run({"   "}, "LIST.TXT\n");
  FirstUseOutput listing(run.names, 3);
  listing.write_line(line_of("A"));
  EXPECT_TRUE(listing.close());
  EXPECT_EQ(run.console.screen, kQuestion3);
  EXPECT_EQ(run.fs.files.at("LIST.TXT"), "A\r\n");
  EXPECT_EQ(run.fs.files.count(""), 0u);
}

TEST(FirstUseOutput, ArgumentsGoToOutputsInOpeningOrder) {
  Platform run({"FIRST.TXT", "SECOND.TXT"});
  FirstUseOutput listing(run.names, 3);
  FirstUseOutput empty_month(run.names, 20);
  empty_month.write_line(line_of("E"));  // opened first, so takes the first argument
  listing.write_line(line_of("L"));
  empty_month.write_line(line_of("E2"));
  EXPECT_TRUE(listing.close());
  EXPECT_TRUE(empty_month.close());
  EXPECT_EQ(run.fs.files.at("FIRST.TXT"), "E\r\nE2\r\n");
  EXPECT_EQ(run.fs.files.at("SECOND.TXT"), "L\r\n");
  EXPECT_EQ(run.console.screen, "");
}

TEST(FirstUseOutput, QuestionNamesTheUnit) {
  Platform run({}, "EMPTY.TXT\n");
  FirstUseOutput empty_month(run.names, 20);
  empty_month.write_line(line_of("E"));
  EXPECT_TRUE(empty_month.close());
  EXPECT_EQ(run.console.screen, "File name missing or blank - please enter file name\nUNIT 20? ");
}

TEST(FirstUseOutput, ProtectedFilesRefusedAndAskedAgain) {
  // The input and the table file of the run must not be replaced, whether the name comes
  // from an argument or from the operator.
  Platform run({" S7450001.EXL "}, "S7450001.DAT\nLIST.TXT\n");
  run.fs.files["S7450001.DAT"] = "input";
  run.fs.files["S7450001.EXL"] = "table";
  run.names.protect("S7450001.DAT");
  run.names.protect("S7450001.EXL");
  FirstUseOutput listing(run.names, 3);
  listing.write_line(line_of("A"));
  EXPECT_TRUE(listing.close());

  EXPECT_EQ(run.fs.files.at("S7450001.DAT"), "input");
  EXPECT_EQ(run.fs.files.at("S7450001.EXL"), "table");
  EXPECT_EQ(run.fs.files.at("LIST.TXT"), "A\r\n");
  const std::string& screen = run.console.screen;
  EXPECT_EQ(count(screen, kQuestion3), 2);
  // A line naming the refused file comes before each question.
  const size_t refused_table = screen.find("S7450001.EXL");
  const size_t refused_input = screen.find("S7450001.DAT");
  ASSERT_NE(refused_table, std::string::npos);
  ASSERT_NE(refused_input, std::string::npos);
  EXPECT_LT(refused_table, screen.find(kQuestion3));
  EXPECT_LT(refused_table, refused_input);
  EXPECT_EQ(screen.rfind(kQuestion3), screen.size() - kQuestion3.size());
}

TEST(FirstUseOutput, EndOfConsoleInputDuringTheQuestionFails) {
  Platform run({}, "\n");
  FirstUseOutput empty_month(run.names, 20);
  empty_month.write_line(line_of("E"));
  EXPECT_TRUE(empty_month.failed());
  EXPECT_FALSE(empty_month.opened());
  EXPECT_NE(empty_month.error().find("unit 20"), std::string::npos) << empty_month.error();
  // A failed output asks no more questions and writes nothing.
  const std::string screen_after_failure = run.console.screen;
  empty_month.write_line(line_of("E2"));
  EXPECT_EQ(run.console.screen, screen_after_failure);
  EXPECT_FALSE(empty_month.close());
  EXPECT_TRUE(run.fs.files.empty());
}

TEST(FirstUseOutput, FileThatCannotBeCreatedFails) {
  Platform run({"LIST.TXT"});
  run.fs.unwritable.insert("LIST.TXT");
  FirstUseOutput listing(run.names, 3);
  listing.write_line(line_of("A"));
  EXPECT_TRUE(listing.failed());
  EXPECT_NE(listing.error().find("LIST.TXT"), std::string::npos) << listing.error();
  EXPECT_FALSE(listing.close());
  EXPECT_TRUE(run.fs.files.empty());
}

TEST(FirstUseOutput, FileWhoseWritesFailReportsAtClose) {
  Platform run({"LIST.TXT"});
  run.fs.full.insert("LIST.TXT");
  FirstUseOutput listing(run.names, 3);
  listing.write_line(line_of("A"));
  EXPECT_FALSE(listing.close());
  EXPECT_TRUE(listing.failed());
  EXPECT_NE(listing.error().find("LIST.TXT"), std::string::npos) << listing.error();
  EXPECT_FALSE(listing.close()) << "a second close gives the same answer";
}

TEST(FirstUseNames, OpenedNameCannotBeTakenByTheNextOutput) {
  // The second output would otherwise empty the first one's file.
  Platform run({"SAME.TXT", "SAME.TXT"}, "OTHER.TXT\n");
  FirstUseOutput listing(run.names, 3);
  FirstUseOutput empty_month(run.names, 20);
  listing.write_line(line_of("L"));
  empty_month.write_line(line_of("E"));
  EXPECT_TRUE(listing.close());
  EXPECT_TRUE(empty_month.close());
  EXPECT_EQ(run.fs.files.at("SAME.TXT"), "L\r\n");
  EXPECT_EQ(run.fs.files.at("OTHER.TXT"), "E\r\n");
}

TEST(FirstUseNames, NamesInMessagesShowOtherBytesEscaped) {
  // A refused name in the console line, and a name that cannot be created in the error.
  Platform run({"IN\tPUT.DAT", "L\x01ST\xE9"}, "OK.TXT\n");
  run.fs.files["IN\tPUT.DAT"] = "input";
  run.fs.unwritable.insert("L\x01ST\xE9");
  run.names.protect("IN\tPUT.DAT");
  FirstUseOutput listing(run.names, 3);
  FirstUseOutput empty_month(run.names, 20);
  listing.write_line(line_of("A"));
  empty_month.write_line(line_of("E"));
  EXPECT_EQ(run.console.screen,
            "File IN\\x09PUT.DAT is an input or output of this run - choose another name\n" +
                std::string(kQuestion3));
  EXPECT_TRUE(listing.close());
  EXPECT_EQ(run.fs.files.at("OK.TXT"), "A\r\n");
  EXPECT_TRUE(empty_month.failed());
  EXPECT_EQ(empty_month.error(), "cannot create L\\x01ST\\xE9: permission denied");
}

class TextOutputTest : public ::testing::Test {
 protected:
  std::unique_ptr<TextOutput> create(const std::string& name) {
    std::string why;
    std::unique_ptr<OutFile> file = fs.create(name, why);
    EXPECT_NE(file, nullptr) << why;
    return std::make_unique<TextOutput>(name, std::move(file));
  }
  MemoryFileSystem fs;
};

TEST_F(TextOutputTest, LinesAndTextReachTheFileInOrder) {
  auto out = create("T.EXL");
  out->write_line(line_of("HEAD"));
  out->write_text("raw");
  // More than one buffer's worth, so that the bytes are written in several pieces.
  const std::string big(200000, 'x');
  out->write_text(big);
  out->write_line(line_of("END"));
  EXPECT_TRUE(out->close());
  EXPECT_TRUE(out->close());
  EXPECT_EQ(fs.files.at("T.EXL"), "HEAD\r\nraw" + big + "END\r\n");
}

TEST_F(TextOutputTest, FailedWriteKeptAndNamed) {
  fs.full.insert("T.EXL");
  auto out = create("T.EXL");
  out->write_line(line_of("HEAD"));
  out->write_text(std::string(200000, 'x'));  // forces a write before the close
  EXPECT_TRUE(out->failed());
  EXPECT_NE(out->error().find("T.EXL"), std::string::npos) << out->error();
  const std::string first_error = out->error();
  EXPECT_FALSE(out->close());
  EXPECT_EQ(out->error(), first_error) << "the first failure is the one reported";
  EXPECT_FALSE(out->close());
}

TEST_F(TextOutputTest, FailureAtCloseReported) {
  fs.full.insert("T.EXL");
  auto out = create("T.EXL");
  out->write_line(line_of("HEAD"));
  EXPECT_FALSE(out->close());
  EXPECT_TRUE(out->failed());
  EXPECT_NE(out->error().find("T.EXL"), std::string::npos) << out->error();
}

// A file that takes every byte but fails to close, like a disk that fills at the last flush.
class FailingCloseFile : public OutFile {
 public:
  explicit FailingCloseFile(std::string& data) : data_(data) {}
  bool write(std::string_view bytes) override {
    data_.append(bytes);
    return true;
  }
  bool close() override { return false; }

 private:
  std::string& data_;
};

TEST(TextOutput, FailedCloseAloneIsReported) {
  std::string data;
  TextOutput out("T.EXL", std::make_unique<FailingCloseFile>(data));
  out.write_line(line_of("HEAD"));
  EXPECT_FALSE(out.close());
  EXPECT_EQ(data, "HEAD\r\n");
  EXPECT_TRUE(out.failed());
  EXPECT_NE(out.error().find("T.EXL"), std::string::npos) << out.error();
}

}  // namespace
}  // namespace convrt
