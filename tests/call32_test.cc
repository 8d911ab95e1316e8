// The Call32 bridge over the platform's generic thunks: declarations, their identifiers and
// table, the name retries, calls with masks and window handles, failed identifiers and release.
#include "serial/call32/call32.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testkit/capture_console.h"
#include "platform/exit_chain.h"
#include "platform/time/time_source.h"
#include "testkit/virtual_time.h"
#include "platform/winapi/win16_kernel.h"
#include "platform/winapi/win16_user.h"
#include "platform/winapi/module_table.h"
#include "testkit/call32_testing.h"
#include "testkit/winapi_testing.h"
#include "testkit/console_testing.h"
#include "testkit/time_testing.h"
#include "testkit/exit_chain_testing.h"

namespace {

// The tests declare 32-bit functions by name, module and template, then call them through the
// identifier that comes back: an index from 0 on success, a negative number on failure. The
// functions live in a made-up module whose exports note their arguments in a Recorder, so a test
// can tell whether a call arrived and with what. The fixture resets the simulated platform before
// Call32Init, and releases the bridge before it takes the module away. A halt is turned into this
// exception, which carries its code out of code that does not expect to return.
struct HaltCalled {
  int code;
};

// A 32-bit module of the test's own: every export records the arguments it was given.
struct Recorder {
  // One entry for each call that arrived, holding its arguments from first to last.
  std::vector<std::vector<uintptr_t>> calls;
  platform::Win32Export Export(const std::string& name, uint32_t argCount, uint32_t result = 7) {
    // The function keeps a pointer to this recorder, so the recorder must outlive the module that
    // holds the export. The result of 7 tells a call that arrived from the 0 given when nothing
    // was called.
    return {name, argCount, [this, argCount, result](const uintptr_t* a) -> uint32_t {
              calls.emplace_back(a, a + argCount);
              return result;
            }};
  }
};

class Call32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bridge's release runs from the exit chain at a halt, so the chain is emptied before
    // Call32Init; emptying it afterwards could drop that release.
    platform::ClearExitChain();
    platform::SetGenericThunksPresent(true);
    platform::SetGlobalMemoryLimit(SIZE_MAX);
    // A test may end with an export still hidden, and TearDown does not put it back, so it is done
    // here.
    platform::HideWin32Export("", "");
    platform::ReleaseCapture();
    // Counted before the bridge has a table, so that a test can later tell the table's block from
    // those already there.
    blocksBefore_ = platform::GlobalBlocksInUse();
    vt_.AddActor(&console_);
    Call32Init();
    // Cleared after Call32Init, so that a test sees the lookups and calls it caused itself.
    platform::ClearProcLookups();
    platform::ResetCallProc32Record();
  }
  void TearDown() override {
    // Released while testmod is still registered, so the bridge can give back its loads before the
    // module goes.
    Call32Release();
    platform::RemoveWin32Module("testmod");
    platform::SetGenericThunksPresent(true);
    platform::SetGlobalMemoryLimit(SIZE_MAX);
    platform::ClearExitChain();
  }
  // The test module with the exports given.
  void AddTestModule(std::vector<platform::Win32Export> exports) {
    platform::AddWin32Module("testmod", std::move(exports));
  }
  // Declares n functions that succeed, f0..f(n-1) of testmod.
  void DeclareMany(int n, std::vector<int32_t>* ids) {
    for (int i = 0; i < n; ++i)
      ids->push_back(Call32Declare(("f" + std::to_string(i)).c_str(), "testmod", "i"));
  }
  // Calls the identifier with the keys typed at the question; the halt code, or -1 for none.
  int CallAnswering(const char* keys, int32_t id, std::initializer_list<uintptr_t> args,
                    int32_t* result) {
    // The keys come 1000 us from now, when the question is already waiting. With no keys the
    // question meets the end of input, which counts as No.
    if (*keys) console_.AddKeys(vt_.NowUs() + 1000, keys);
    // The throw leaves Halt without returning to the bridge. In that case *result is not assigned,
    // and the handler is taken off again on the way out.
    platform::ScopedHaltHandler haltHandler([](int code) { throw HaltCalled{code}; });
    try {
      *result = Call32Invoke(id, args);
    } catch (const HaltCalled& h) {
      return h.code;
    }
    return -1;
  }

  platform::VirtualTime vt_;
  platform::CaptureConsole console_;
  platform::ScopedTimeSource timeSource_{&vt_};
  platform::ScopedConsole installedConsole_{&console_};
  Recorder rec_;
  size_t blocksBefore_ = 0;
};

TEST_F(Call32, TemplatesUpTo32LettersOfPIW) {
  struct Case {
    std::string tmpl;
    bool declared;
  };
  const Case cases[] = {
      {"", true},
      {"i", true},
      {"ip", true},
      {std::string(32, 'i'), true},
      {std::string(31, 'p') + "w", true},
      {std::string(33, 'i'), false},
      {"ix", false},
      {"I", false},  // the letters are lower case
  };
  std::vector<platform::Win32Export> exports;
  // Every case gets an export of its own with a matching argument count, so a refusal can come
  // from the template alone and not from a missing function.
  for (size_t i = 0; i < std::size(cases); ++i)
    exports.push_back(rec_.Export("t" + std::to_string(i),
                                  static_cast<uint32_t>(cases[i].tmpl.size())));
  AddTestModule(exports);
  int32_t next = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("template \"" + c.tmpl + "\"");
    int32_t id = Call32Declare(("t" + std::to_string(i)).c_str(), "testmod", c.tmpl.c_str());
    if (c.declared) {
      // The expected index moves on success only: a refused declaration uses up no identifier.
      EXPECT_EQ(id, next++);
    } else {
      // A failure gives minus the template's length plus one: 33 letters give -34, "ix" gives -3
      // and "I" gives -2. The reason is not in the number, as a missing function gives the same
      // value.
      EXPECT_EQ(id, -static_cast<int32_t>(c.tmpl.size() + 1));
    }
  }
  // The empty template's function is called with nothing but its identifier.
  EXPECT_EQ(Call32Invoke(0, {}), 7);
  ASSERT_EQ(rec_.calls.size(), 1u);
  EXPECT_TRUE(rec_.calls[0].empty());
  EXPECT_EQ(platform::LastCallProc32().count, 0u);
  // Three declarations above were refused, and the good call since then has not cleared the flag.
  EXPECT_TRUE(Call32Failed);
}

TEST_F(Call32, ThirtyTwoArgumentsReachTheFunctionInOrder) {
  AddTestModule({rec_.Export("wide", 32)});
  int32_t id = Call32Declare("wide", "testmod", std::string(32, 'i').c_str());
  ASSERT_EQ(id, 0);
  int32_t r = Call32Invoke(id, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32});
  EXPECT_EQ(r, 7);
  ASSERT_EQ(rec_.calls.size(), 1u);
  // The first argument passed is the first one received, so place k holds k + 1.
  for (uintptr_t k = 0; k < 32; ++k) EXPECT_EQ(rec_.calls[0][k], k + 1);
  EXPECT_EQ(platform::LastCallProc32().count, 32u);
}

TEST_F(Call32, MasksMarkPointersWithBitZeroForTheLastArgument) {
  AddTestModule({rec_.Export("a", 3), rec_.Export("b", 3), rec_.Export("c", 2)});
  struct Case {
    const char* name;
    const char* tmpl;
    uint32_t mask;
  };
  // The first letter has the highest bit: "pip" reads as binary 101, which is 5, and "ppi" as 110,
  // which is 6. The mask comes from the template and not from the values, so the null last pointer
  // of "pip" still has its bit.
  const Case cases[] = {{"a", "pip", 0x5}, {"b", "ppi", 0x6}, {"c", "ii", 0x0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    int32_t id = Call32Declare(c.name, "testmod", c.tmpl);
    ASSERT_GE(id, 0);
    int local = 0;
    if (std::string(c.tmpl).size() == 3) Call32Invoke(id, {Call32Ptr(&local), 0, 0});
    else Call32Invoke(id, {1, 2});
    EXPECT_EQ(platform::LastCallProc32().mask, c.mask);
  }
  // A pointer reaches the function as the same address; null stays 0.
  int32_t id = Call32Declare("a", "testmod", "pip");
  int v = 0;
  rec_.calls.clear();
  Call32Invoke(id, {Call32Ptr(&v), 5, 0});
  EXPECT_EQ(rec_.calls[0], (std::vector<uintptr_t>{Call32Ptr(&v), 5, 0}));
}

// A call resolves its address once and keeps that: every later change of the 32-bit world that
// touches the function must be seen by the very next call, which then goes nowhere or to the
// module's new code; a change elsewhere must not stop it.
TEST_F(Call32, AResolvedCallSeesEveryLaterChangeOfItsFunction) {
  // It returns 9 and notes calls in its own list, so a call that reaches the new code shows in the
  // result and leaves rec_ empty.
  Recorder replacement;
  struct Case {
    const char* change;
    std::function<void()> apply;
    int32_t result;  // 0: nothing is called
  };
  const Case cases[] = {
      {"its export hidden", [] { platform::HideWin32Export("testmod", "f"); }, 0},
      {"its export hidden and put back",
       [] {
         platform::HideWin32Export("testmod", "f");
         // This call in between makes the bridge meet the missing export; the miss must not be
         // kept once the export is back.
         EXPECT_EQ(Call32Invoke(0, {0}), 0);
         platform::HideWin32Export("", "");
       },
       7},
      {"its module freed",
       [] {
         // The declaration holds one load and this adds a second, so it takes two frees to reach
         // zero and unload the module.
         uint32_t m = platform::LoadModule32("testmod");
         platform::FreeModule32(m);
         platform::FreeModule32(m);  // the declaration's own load
       },
       0},
      {"its module taken away", [] { platform::RemoveWin32Module("testmod"); }, 0},
      {"its module registered again",
       [&] { platform::AddWin32Module("testmod", {replacement.Export("f", 1, 9)}); }, 9},
      {"another export hidden", [] { platform::HideWin32Export("testmod", "g"); }, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    platform::HideWin32Export("", "");
    // Registered anew for each case, because an earlier case may have freed, removed or replaced
    // the module. Call32Init then starts the identifiers at 0 again, which the changes and calls
    // here rely on.
    AddTestModule({rec_.Export("f", 1), rec_.Export("g", 1)});
    Call32Init();
    ASSERT_EQ(Call32Declare("f", "testmod", "i"), 0);
    rec_.calls.clear();
    EXPECT_EQ(Call32Invoke(0, {1}), 7);
    EXPECT_EQ(Call32Invoke(0, {2}), 7);  // through the kept resolution
    c.apply();
    rec_.calls.clear();
    EXPECT_EQ(Call32Invoke(0, {3}), c.result);
    EXPECT_EQ(rec_.calls.size(), c.result == 7 ? 1u : 0u);
  }
}

// The last free of a module ends what its addresses stand for, with their resolutions kept
// from calls before: a call then reaches nothing and returns 0, as a call to an address the
// registry never gave out does.
TEST_F(Call32, AKeptResolutionAfterTheLastFreeOfItsModuleCallsNothing) {
  AddTestModule({rec_.Export("f", 1)});
  uint32_t m = platform::LoadModule32("testmod");  // a second load, freed below with the first
  ASSERT_NE(m, 0u);
  ASSERT_EQ(Call32Declare("f", "testmod", "i"), 0);
  rec_.calls.clear();
  EXPECT_EQ(Call32Invoke(0, {1}), 7);
  EXPECT_EQ(Call32Invoke(0, {2}), 7);  // through the kept resolution
  ASSERT_TRUE(platform::FreeModule32(m));
  EXPECT_EQ(Call32Invoke(0, {3}), 7) << "one load is left: the module is still there";
  ASSERT_TRUE(platform::FreeModule32(m));  // the declaration's own load: the last
  rec_.calls.clear();
  platform::ResetCallProc32Record();
  EXPECT_EQ(Call32Invoke(0, {4}), 0);
  EXPECT_TRUE(rec_.calls.empty()) << "the freed module's function was called";
  // The same as an address nothing was given out for.
  const uint32_t neverGiven = platform::LastCallProc32().proc + 0x100000;
  uintptr_t arg = 5;
  EXPECT_EQ(platform::CallProc32Export(&arg, neverGiven, 1), 0u);
  EXPECT_TRUE(rec_.calls.empty());
}

// Resolutions are kept in fewer places than there are addresses: functions whose addresses
// share a place, called by turns, each still reach their own code.
TEST_F(Call32, FunctionsCalledByTurnsEachReachTheirOwn) {
  constexpr int kFunctions = 130;
  std::vector<platform::Win32Export> exports;
  // Each function returns 100 plus its number, so a call that went to a neighbour sharing its
  // place shows at once.
  for (int i = 0; i < kFunctions; ++i)
    exports.push_back(rec_.Export("f" + std::to_string(i), 1, static_cast<uint32_t>(100 + i)));
  AddTestModule(exports);
  std::vector<int32_t> ids;
  DeclareMany(kFunctions, &ids);
  // The stride of 64 runs 0, 64, 128, 62 and so on. As 64 and 130 are both even, it reaches the 65
  // even functions, each twice.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < kFunctions; ++i) {
      // Forward, backward and by a stride: the places are shared in each order.
      int k = round == 0 ? i : round == 1 ? kFunctions - 1 - i : (i * 64) % kFunctions;
      ASSERT_EQ(Call32Invoke(ids[static_cast<size_t>(k)], {0}), 100 + k)
          << "function " << k << ", round " << round;
    }
}

TEST_F(Call32, FailedIdentifierAsksAndYesCallsNothingNoHalts) {
  int32_t id = Call32Declare("NoSuchFunction", "kernel32", "ip");
  // Two letters in the template, so the failure is -3.
  ASSERT_EQ(id, -3);
  EXPECT_TRUE(Call32Failed);
  AddTestModule({rec_.Export("two", 2)});
  int32_t good = Call32Declare("two", "testmod", "ip");
  ASSERT_EQ(good, 0);
  int32_t bad = 99;

  // The keys answer the question that a bad identifier or a wrong number of arguments brings up.
  // Keys other than y and n, in either case, are passed over.
  struct Case {
    const char* what;
    const char* keys;
    int32_t id;
    std::vector<uintptr_t> args;
    int halt;  // -1: no halt, the result is 0
  };
  const Case cases[] = {
      {"Yes", "y", id, {1, 2}, -1},
      {"Yes, upper case, after other keys", "xqY", id, {1, 2}, -1},
      {"No", "n", id, {1, 2}, 1},
      {"No, upper case", "N", id, {1, 2}, 1},
      {"end of input", "", id, {1, 2}, 1},
      {"an identifier never given out", "y", bad, {1, 2}, -1},
      {"too few arguments for a good identifier", "y", good, {1}, -1},
      {"too many arguments, answered No", "n", good, {1, 2, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ResetCallProc32Record();
    rec_.calls.clear();
    int32_t result = 55;
    // Neither a halt code used here nor the -1 for no halt, so a case that never made its call
    // would be noticed.
    int halt = -2;
    // Marks where this case's text begins, so that the question shown for an earlier case is not
    // found again.
    size_t shownBefore = console_.Output().size();
    // An initializer_list cannot be made from a vector at run time, so each argument count has its
    // own call.
    switch (c.args.size()) {
      case 1: halt = CallAnswering(c.keys, c.id, {c.args[0]}, &result); break;
      case 2: halt = CallAnswering(c.keys, c.id, {c.args[0], c.args[1]}, &result); break;
      case 3: halt = CallAnswering(c.keys, c.id, {c.args[0], c.args[1], c.args[2]}, &result);
        break;
    }
    EXPECT_EQ(halt, c.halt);
    if (c.halt < 0) {
      EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(platform::LastCallProc32().calls, 0) << "the function was reached";
    EXPECT_TRUE(rec_.calls.empty());
    std::string shown = console_.Output().substr(shownBefore);
    EXPECT_NE(shown.find("Call32"), std::string::npos);
    EXPECT_NE(shown.find("Error calling 32 bit function, continue?"), std::string::npos);
    if (c.halt == 1) {
      // The halt ran the exit chain: the bridge released its table and modules.
      EXPECT_EQ(Call32Count(), 0);
      EXPECT_EQ(platform::Win32ModuleLoads("testmod"), 0);
      Call32Init();
      good = Call32Declare("two", "testmod", "ip");
      // The table of cases copied the first value of good, so the new identifier must be 0 again
      // for the remaining cases to be right.
      ASSERT_EQ(good, 0);
    }
  }
}

TEST_F(Call32, FailedStaysTrueAfterLaterSuccesses) {
  AddTestModule({rec_.Export("one", 1)});
  EXPECT_GE(Call32Declare("one", "testmod", "i"), 0);
  // The flag starts false after the fixture's Call32Init, whatever an earlier test left in it.
  EXPECT_FALSE(Call32Failed);
  EXPECT_LT(Call32Declare("missing", "testmod", "i"), 0);
  EXPECT_LT(Call32Declare("one", "nomodule", "i"), 0);
  // Declaring the same function again is no error; each time succeeds.
  for (int i = 0; i < 3; ++i) EXPECT_GE(Call32Declare("one", "testmod", "i"), 0);
  EXPECT_TRUE(Call32Failed);
}

TEST_F(Call32, TableGrowsByTenWhenFullWhateverTheDeclarationDoes) {
  std::vector<platform::Win32Export> exports;
  for (int i = 0; i < 25; ++i) exports.push_back(rec_.Export("f" + std::to_string(i), 1));
  AddTestModule(exports);

  // Readiness fails: no table yet.
  platform::SetGenericThunksPresent(false);
  // Readiness is checked before the table is allocated, so this failure leaves the capacity at 0.
  EXPECT_EQ(Call32Declare("f0", "testmod", "i"), -2);
  EXPECT_EQ(Call32Capacity(), 0);
  platform::SetGenericThunksPresent(true);

  struct Case {
    const char* what;
    const char* name;
    std::string tmpl;
  };
  // In each case the table is full at ten entries. Room is made before the template is checked or
  // the function looked up, so the capacity reaches 20 even when the declaration then fails.
  const Case elevenths[] = {
      {"succeeds", "f10", "i"},
      {"template too long", "f10", std::string(33, 'i')},
      {"bad letter", "f10", "q"},
      {"no such function", "missing", "i"},
  };
  for (const Case& c : elevenths) {
    SCOPED_TRACE(c.what);
    Call32Init();
    std::vector<int32_t> ids;
    DeclareMany(1, &ids);
    EXPECT_EQ(Call32Capacity(), 10);
    // Placed between the first and second good declarations, so that an index wasted here would
    // shift the numbers checked below.
    EXPECT_LT(Call32Declare("missing", "testmod", "i"), 0);  // uses no index
    for (int i = 1; i < 10; ++i)
      ids.push_back(Call32Declare(("f" + std::to_string(i)).c_str(), "testmod", "i"));
    ASSERT_EQ(Call32Count(), 10);
    EXPECT_EQ(Call32Capacity(), 10);
    int32_t id = Call32Declare(c.name, "testmod", c.tmpl.c_str());
    EXPECT_EQ(Call32Capacity(), 20);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int32_t>(i));
    if (std::string(c.what) == "succeeds") {
      EXPECT_EQ(id, 10);
    } else {
      EXPECT_LT(id, 0);
    }
    // The entries made before the growth still call their functions.
    rec_.calls.clear();
    // The last entry before the growth is the one called, to show that the old entries were
    // carried over whole.
    EXPECT_EQ(Call32Invoke(ids[9], {42}), 7);
    ASSERT_EQ(rec_.calls.size(), 1u);
    EXPECT_EQ(rec_.calls[0][0], 42u);
  }
}

TEST_F(Call32, ATableThatCannotGrowFailsTheDeclarationAndKeepsTheOthers) {
  std::vector<platform::Win32Export> exports;
  for (int i = 0; i < 12; ++i) exports.push_back(rec_.Export("f" + std::to_string(i), 1));
  AddTestModule(exports);
  platform::SetGlobalMemoryLimit(200);  // room for the first ten only
  std::vector<int32_t> ids;
  DeclareMany(10, &ids);
  EXPECT_EQ(ids.back(), 9);
  // The failed growth gives the usual negative value and leaves the ten entries and the capacity
  // as they were. Once memory is there, the same declaration gets index 10, as if it had not been
  // tried before.
  EXPECT_EQ(Call32Declare("f10", "testmod", "i"), -2);
  EXPECT_EQ(Call32Capacity(), 10);
  EXPECT_EQ(Call32Invoke(ids[3], {1}), 7);
  platform::SetGlobalMemoryLimit(SIZE_MAX);
  EXPECT_EQ(Call32Declare("f10", "testmod", "i"), 10);

  Call32Init();
  platform::SetGlobalMemoryLimit(100);  // not even the first block
  EXPECT_EQ(Call32Declare("f0", "testmod", "i"), -2);
  EXPECT_TRUE(Call32Failed);
}

TEST_F(Call32, NameRetriesDecoratedThenAnsiWithinTheirLengths) {
  // CreateFile with seven letters: the plain name, the standard-call name, the ANSI name.
  EXPECT_EQ(Call32Declare("CreateFile", "kernel32", "piiiiii"), 0);
  // The first declaration also made the bridge ready, with lookups of its own. Clearing the list
  // after it leaves just the names tried for the second one: 7 letters of 4 bytes each give the
  // @28.
  platform::ClearProcLookups();
  EXPECT_EQ(Call32Declare("CreateFile", "kernel32", "piiiiii"), 1);
  EXPECT_EQ(platform::ProcLookups(),
            (std::vector<std::string>{"CreateFile", "_CreateFile@28", "CreateFileA"}));

  struct Case {
    size_t length;
    bool decorated;
    bool ansi;
  };
  // With two letters the decorated name adds three characters, "_" and "@8": a name of 121 makes
  // 124 and is tried, one of 122 is not. The ANSI name adds one: 125 makes 126 and is tried, 126
  // is not.
  const Case cases[] = {{121, true, true},  {122, false, true}, {123, false, true},
                        {125, false, true}, {126, false, false}, {127, false, false}};
  std::vector<platform::Win32Export> exports;
  // Only the name with the A exists, so the plain and decorated lookups miss and every name the
  // bridge is willing to try gets listed.
  for (const Case& c : cases) exports.push_back(rec_.Export(std::string(c.length, 'n') + "A", 2));
  exports.push_back(rec_.Export("_Beep@8", 2));
  AddTestModule(exports);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string name(c.length, 'n');
    platform::ClearProcLookups();
    int loads = platform::Win32ModuleLoads("testmod");
    int32_t id = Call32Declare(name.c_str(), "testmod", "ii");
    std::vector<std::string> want{name};
    if (c.decorated) want.push_back("_" + name + "@8");
    if (c.ansi) want.push_back(name + "A");
    EXPECT_EQ(platform::ProcLookups(), want);
    EXPECT_EQ(id >= 0, c.ansi);
    if (id < 0) {
      EXPECT_EQ(id, -3);
    }
    // A declaration keeps its load of the module; a failed one gives it back.
    EXPECT_EQ(platform::Win32ModuleLoads("testmod"), loads + (id >= 0 ? 1 : 0));
  }
  // A function found under its decorated name.
  platform::ClearProcLookups();
  EXPECT_GE(Call32Declare("Beep", "testmod", "ii"), 0);
  // The search stops at the first name found, so the ANSI name is not asked for.
  EXPECT_EQ(platform::ProcLookups(), (std::vector<std::string>{"Beep", "_Beep@8"}));
}

TEST_F(Call32, WindowArgumentsBecomeTheir32BitForm) {
  AddTestModule({rec_.Export("hw", 2)});
  int32_t id = Call32Declare("hw", "testmod", "wi");
  ASSERT_EQ(id, 0);
  struct Case {
    const char* what;
    uintptr_t in;
    uintptr_t out;
  };
  // A value is translated only when its high word is zero and it names a 16-bit window. Anything
  // else reaches the function unchanged, including a small number that is no window.
  const Case cases[] = {
      {"no window", 0, 0},
      {"high word set", 0x12340AE4, 0x12340AE4},
      {"a 16-bit handle that is no window", 0x0BAD, 0x0BAD},
      {"the console window", platform::kConsoleWindow16, platform::kConsoleWindow32},
  };
  // The translation borrows the mouse capture to learn the 32-bit handle, so it is tried with the
  // capture free and with it held; either state must be back afterwards.
  for (uint16_t capture : {uint16_t{0}, platform::kConsoleWindow16}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (capture ? ", capture held" : ""));
      if (capture) platform::SetCapture(capture);
      else platform::ReleaseCapture();
      rec_.calls.clear();
      Call32Invoke(id, {c.in, 0x0AE4});
      ASSERT_EQ(rec_.calls.size(), 1u);
      EXPECT_EQ(rec_.calls[0][0], c.out);
      EXPECT_EQ(rec_.calls[0][1], 0x0AE4u) << "an \"i\" argument is never translated";
      EXPECT_EQ(platform::CaptureWindow16(), capture) << "the capture was not given back";
    }
  }
  // Without user32's GetCapture the handle goes as it is.
  platform::HideWin32Export("user32", "GetCapture");
  // Call32Init after the hiding makes the bridge get ready again, now without GetCapture.
  Call32Init();
  id = Call32Declare("hw", "testmod", "wi");
  rec_.calls.clear();
  Call32Invoke(id, {platform::kConsoleWindow16, 0});
  EXPECT_EQ(rec_.calls[0][0], platform::kConsoleWindow16);
}

TEST_F(Call32, WithoutThunksEveryDeclarationFailsAndReadinessIsTriedAgain) {
  platform::SetGenericThunksPresent(false);
  EXPECT_EQ(Call32Declare("CloseHandle", "kernel32", "i"), -2);
  EXPECT_EQ(Call32Declare("PurgeComm", "kernel32", "ii"), -3);
  // A failed readiness is not remembered as final: the value stays 0 and the next declaration
  // tries again. That is why the one after GetLastError is back succeeds, with index 0, since the
  // failures used none.
  EXPECT_EQ(Call32Ready, 0);
  EXPECT_EQ(Call32Capacity(), 0);
  // A kernel32 without GetLastError fails readiness too.
  platform::SetGenericThunksPresent(true);
  platform::HideWin32Export("kernel32", "GetLastError");
  EXPECT_EQ(Call32Declare("CloseHandle", "kernel32", "i"), -2);
  EXPECT_EQ(Call32Ready, 0);
  platform::HideWin32Export("", "");
  EXPECT_EQ(Call32Declare("CloseHandle", "kernel32", "i"), 0);
  EXPECT_EQ(Call32Ready, 1);
  EXPECT_TRUE(Call32Failed);
}

TEST_F(Call32, ReleaseFreesEveryLoadAndTheTableAndRunsAtHalt) {
  for (const char* name : {"CloseHandle", "PurgeComm", "SetupComm"})
    Call32Declare(name, "kernel32", name[0] == 'C' ? "i" : name[0] == 'P' ? "ii" : "iii");
  // Each declaration holds a load of its own, even when all name the same module, while the three
  // share the one block of the table.
  EXPECT_EQ(platform::Win32ModuleLoads("kernel32"), 3);
  EXPECT_EQ(platform::GlobalBlocksInUse(), blocksBefore_ + 1);
  platform::ScopedHaltHandler haltHandler([](int code) { throw HaltCalled{code}; });
  try {
    // Halt runs the exit chain before it calls the handler, so the release is finished by the time
    // the exception is caught.
    platform::Halt(0);
  } catch (const HaltCalled&) {
  }
  EXPECT_EQ(platform::Win32ModuleLoads("kernel32"), 0);
  EXPECT_EQ(platform::GlobalBlocksInUse(), blocksBefore_);
  EXPECT_EQ(Call32Count(), 0);
  EXPECT_EQ(Call32Capacity(), 0);
  Call32Release();  // a second release finds nothing to free
  EXPECT_EQ(platform::GlobalBlocksInUse(), blocksBefore_);
}

}  // namespace
