/*
 * Checks how a command line is parsed, edited, printed and protected. A string goes in through
 * InitFromString, and the switches, arguments and program name read back are compared with fixed
 * values. Printing is tested by parsing its own output again, so quoting and parsing must agree.
 */
#include <gtest/gtest.h>

#include "include/cef_command_line.h"

namespace {

TEST(CefCommandLineTest, ParsesSwitchesAndArgumentsWithWindowsRules) {
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  // One line mixes the accepted forms: --, - and / all start a switch, and quotes keep spaces
  // inside a path or value. The bare -- ends the switches and is not kept itself, so
  // --not-a-switch becomes the second of two arguments.
  cl->InitFromString(
      L"\"C:\\Program Files\\orvik\\orvik-hybrid.exe\" --type=renderer -Flag /Other=1 "
      L"--log-file=\"C:\\Users\\a b\\ActivityLog.log\" orvik://join?id=3 --Empty= -- --not-a-switch");
  EXPECT_EQ(cl->GetProgram(), L"C:\\Program Files\\orvik\\orvik-hybrid.exe");
  EXPECT_EQ(cl->GetSwitchValue("type"), "renderer");
  EXPECT_TRUE(cl->HasSwitch("flag"));
  EXPECT_TRUE(cl->HasSwitch("FLAG"));  // names compare without case
  EXPECT_TRUE(cl->GetSwitchValue("flag").empty());
  EXPECT_EQ(cl->GetSwitchValue("other"), "1");
  EXPECT_EQ(cl->GetSwitchValue("log-file"), L"C:\\Users\\a b\\ActivityLog.log");
  EXPECT_TRUE(cl->HasSwitch("empty"));
  EXPECT_FALSE(cl->HasSwitch("not-a-switch"));
  CefCommandLine::ArgumentList args;
  cl->GetArguments(args);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "orvik://join?id=3");
  EXPECT_EQ(args[1], "--not-a-switch");

  // The printed line parses back to the same switches and arguments.
  CefRefPtr<CefCommandLine> again = CefCommandLine::CreateCommandLine();
  again->InitFromString(cl->GetCommandLineString());
  CefCommandLine::SwitchMap a, b;
  cl->GetSwitches(a);
  again->GetSwitches(b);
  EXPECT_EQ(a, b);
  CefCommandLine::ArgumentList args2;
  again->GetArguments(args2);
  EXPECT_EQ(args2, args);
  EXPECT_EQ(again->GetProgram(), cl->GetProgram());
}

TEST(CefCommandLineTest, EmptyInputAndAppending) {
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->InitFromString(CefString());
  EXPECT_TRUE(cl->GetProgram().empty());
  EXPECT_FALSE(cl->HasSwitches());
  cl->InitFromString("prog");
  cl->AppendSwitch("disable-gpu");
  cl->AppendSwitchWithValue("lang", "en US");
  cl->AppendSwitchWithValue("LANG", "de");  // the last value wins, in the first place
  cl->AppendArgument("file.txt");
  EXPECT_EQ(cl->GetCommandLineString(), "prog --disable-gpu --lang=de file.txt");
  cl->AppendSwitchWithValue("name", "a b");
  // The quotes go round the whole token, name included, because the value has a space. The new
  // switch still lands before file.txt, which was appended earlier.
  EXPECT_EQ(cl->GetCommandLineString(), "prog --disable-gpu --lang=de \"--name=a b\" file.txt");
  cl->RemoveSwitch("lang");
  EXPECT_FALSE(cl->HasSwitch("lang"));
  CefRefPtr<CefCommandLine> copy = cl->Copy();
  copy->AppendSwitch("only-in-copy");
  EXPECT_FALSE(cl->HasSwitch("only-in-copy"));
}

TEST(CefCommandLineTest, GlobalLineIsTheProcessLineAndReadOnly) {
  CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
  ASSERT_TRUE(global);
  EXPECT_TRUE(global->IsReadOnly());
  EXPECT_NE(global->GetProgram().ToString().find("platform_cef_tests"), std::string::npos);
  // A change to the read-only line is dropped, with no return value to tell the caller.
  global->AppendSwitch("changed");
  EXPECT_FALSE(global->HasSwitch("changed"));
}

}  // namespace
