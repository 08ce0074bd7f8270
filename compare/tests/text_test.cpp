// A command given as text, split into words as a shell would, with nothing run.
#include <gtest/gtest.h>

#include "text.h"

using namespace opcost_compare;

namespace {

struct Split {
  const char* text;
  std::vector<std::string> words;
};

TEST(ShellWords, TakeQuotesAndBackslashesAwayAsAShellDoes) {
  for (const Split& split : std::vector<Split>{
           {"clang++ -O3  -march=native", {"clang++", "-O3", "-march=native"}},
           {" \tg++\n-O2 ", {"g++", "-O2"}},
           {"g++ '-DNAME=a b' \"-DTEXT=\\\"x\\\"\"", {"g++", "-DNAME=a b", "-DTEXT=\"x\""}},
           {"g++ -DX='$(y)' \"a\\b\" 'c\\d'", {"g++", "-DX=$(y)", "a\\b", "c\\d"}},
           {"g++ a\\ b \\$x \\\"", {"g++", "a b", "$x", "\""}},
           {"g++ '' \"\" x''y", {"g++", "", "", "xy"}},
           {"g++ \\\n-O2 \"a\\\nb\"", {"g++", "-O2", "ab"}},
           {"g++ a~b c#d -DN=1", {"g++", "a~b", "c#d", "-DN=1"}},
           {"", {}},
       })
    EXPECT_EQ(shell_words(split.text), split.words) << split.text;
}

// What a shell would run, expand or redirect is refused, never passed on as a word.
TEST(ShellWords, RefuseWhatAShellWouldDoMoreWith) {
  for (const char* text : {"g++ $(touch x)", "g++ `id`", "g++ \"$HOME\"", "g++ -O2; id", "g++ | cat", "g++ &",
                           "g++ > f", "g++ < f", "g++ (x)", "g++ *.cpp", "g++ a?", "g++ [ab]", "g++ ~/x", "g++ #x",
                           "g++ 'open", "g++ \"open", "g++ \\"}) {
    try {
      shell_words(text);
      ADD_FAILURE() << "split: " << text;
    } catch (const BadWords& error) {
      EXPECT_NE(std::string(error.what()).find("no shell runs it"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
