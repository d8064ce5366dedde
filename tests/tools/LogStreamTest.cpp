// A long log read item by item and handed to the window in batches: the
// item reader gives what the tree reader gives, and the rows the window ends
// with are those of one whole read, in order, whatever the batches.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/logic/DeviceLogLogic.h"
#include "tools/logic/JsonItems.h"
#include "tools/logic/LogFeed.h"
#include "tools/logic/ToolJson.h"

namespace {

constexpr std::array<const char *, 4> kKeys = {"LogType", "Date", "Time", "Message"};
using Item = std::vector<std::optional<std::string>>;

std::vector<Item> byTree(const std::string &text, bool &ok) {
  tooljson::Tree tree;
  std::string error;
  std::vector<Item> out;
  ok = tooljson::parse(text, tree, error);
  if (!ok) return out;
  for (const tooljson::Tree &item : tooljson::items(tree)) {
    Item fields;
    for (const char *key : kKeys) {
      const std::string *s = tooljson::scalar(item, key);
      fields.push_back(s ? std::optional<std::string>(*s) : std::nullopt);
    }
    out.push_back(fields);
  }
  return out;
}

std::vector<Item> byItems(const std::string &text, bool &ok, std::string &error) {
  std::vector<Item> out;
  ok = tooljson::readItems(
      text, kKeys,
      [&](const tooljson::ItemFields<4> &f) {
        Item fields;
        for (size_t i = 0; i < kKeys.size(); ++i)
          fields.push_back(f.get(i) ? std::optional<std::string>(*f.get(i)) : std::nullopt);
        out.push_back(fields);
      },
      error);
  return out;
}

std::string nestedIn(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "[";
  for (int i = 0; i < levels; ++i) s += "]";
  return s;
}

}  // namespace

TEST(JsonItems, GiveWhatTheTreeReaderGives) {
  const int bound = tooljson::kMaxDepth;
  const std::vector<std::string> accepted = {
      R"([{"LogType":8,"Date":"2026-12-13","Time":"09:00:01","Message":"low"}])",
      R"([])",
      R"({})",
      R"("just a text")",
      R"(42)",
      // scalars of every kind keep the text they were written with
      R"([{"LogType":-3,"Date":1.50,"Time":1E3,"Message":null},{"LogType":true,"Date":false,"Time":99999999999999999999}])",
      // items that are not objects are items without members
      R"([1,"x",null,[1,{"Message":"inner"}],{"Message":"m"}])",
      // the members of a top-level object, in order; a repeated name once
      R"({"b":{"Message":"one"},"a":{"Message":"two"},"b":{"Message":"again"},"c":3})",
      // the first of a repeated member counts, also when it is not a scalar
      R"([{"Message":"first","Message":"second"},{"Message":{"a":1},"Message":"later"},{"Date":[],"Date":"x"}])",
      // empty containers read as empty text, non-empty ones as missing
      R"([{"LogType":{},"Date":[],"Time":[[]],"Message":{"k":{}}}])",
      // names close to the wanted ones are other members
      R"([{"Messag":"a","Message2":"b","message":"c","Mess\u0000age":"d","Message\u0000":"e","LogType ":"1"}])",
      // escapes and text beyond ASCII
      R"([{"Message":"tab\tquote\"slash\\ \u00e9 \ud83d\ude00","Date":"\u65e5\u672c"}])",
      // members under the wanted ones do not count
      R"([{"x":{"Message":"deep","LogType":4},"Time":"t"}])",
      // nesting up to the bound, inside an item and under a member
      "[{\"Message\":" + nestedIn(bound - 2) + "}]",
      "[" + nestedIn(bound - 1) + ",{\"Date\":\"after\"}]",
  };
  for (const std::string &text : accepted) {
    SCOPED_TRACE(text.substr(0, 120));
    bool treeOk = false, itemsOk = false;
    std::string error;
    const std::vector<Item> expected = byTree(text, treeOk);
    const std::vector<Item> got = byItems(text, itemsOk, error);
    ASSERT_TRUE(treeOk);
    EXPECT_TRUE(itemsOk) << error;
    EXPECT_EQ(got, expected);
  }

  const std::vector<std::string> refused = {
      "{\"a\": ",
      "[{\"Message\":\"m\"},",
      "\xff\xfe garbage",
      "[{\"Message\":\"m\"}] trailing",
      "[{\"Message\":" + nestedIn(bound - 1) + "}]",
      nestedIn(bound + 1),
      "{\"a\":1,\"a\":" + nestedIn(bound) + "}",
      std::string(tooljson::kMaxJsonBytes + 1, ' '),
  };
  for (const std::string &text : refused) {
    SCOPED_TRACE(text.substr(0, 120));
    bool treeOk = true, itemsOk = true;
    std::string error;
    byTree(text, treeOk);
    byItems(text, itemsOk, error);
    EXPECT_FALSE(treeOk);
    EXPECT_FALSE(itemsOk);
    EXPECT_FALSE(error.empty());
  }
  // log records from the item reader equal those from the tree
  const std::string log = R"([{"LogType":"16","Date":"d","Time":"t","Message":"a\nb"},{"LogType":64},{"LogType":1.0},"x"])";
  PartedList<devicelog::LogRecord> fromTree(100);
  devicelog::readEntries([&] {
    tooljson::Tree t;
    std::string e;
    tooljson::parse(log, t, e);
    return t;
  }(), fromTree);
  std::vector<devicelog::LogRecord> fromItems;
  std::string error;
  ASSERT_TRUE(devicelog::readEntries(log, [&](devicelog::LogRecord &&r) { fromItems.push_back(std::move(r)); }, error));
  ASSERT_EQ(fromItems.size(), fromTree.pending().size());
  for (size_t i = 0; i < fromItems.size(); ++i) {
    EXPECT_EQ(fromItems[i].level, fromTree.pending()[i].level) << i;
    EXPECT_EQ(devicelog::rowText(fromItems[i]), devicelog::rowText(fromTree.pending()[i])) << i;
  }
}

namespace {

std::string entries(int from, int to) {
  std::string s = "[";
  for (int i = from; i < to; ++i)
    s += std::string(i > from ? "," : "") + R"({"LogType":4,"Date":"d","Time":"t","Message":"m)" + std::to_string(i) + "\"}";
  return s + "]";
}

std::vector<std::string> messages(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("m" + std::to_string(i));
  return out;
}

// The window's side: applies each delivery as the page does. An eager
// window takes at every notice; a busy one only when the test says.
struct Window {
  std::vector<std::string> shown;
  int deliveries = 0;
  bool complete = false;
  bool told = false;

  void apply(devicelog::LogDelivery d) {
    ++deliveries;
    if (d.restart) shown.clear();
    else if (d.keep < shown.size()) shown.resize(d.keep);
    for (auto &r : d.rows) shown.push_back(r.message);
    complete = d.complete;
  }
};

struct Part {
  std::string text;
  bool last;
};

}  // namespace

TEST(LogFeed, BatchesEndAsOneWholeRead) {
  const std::string broken = entries(100, 140).substr(0, entries(100, 140).size() - 1) + ",{";
  struct Case {
    const char *name;
    std::vector<Part> parts;
    size_t cap;
    std::vector<std::string> expected;
    bool batched;  // more than one delivery when the window is eager
  };
  const std::vector<Case> cases = {
      {"one part", {{entries(0, 50), true}}, 1000, messages(0, 50), true},
      {"three parts", {{entries(0, 7), false}, {entries(7, 9), false}, {entries(9, 60), true}}, 1000, messages(0, 60),
       true},
      {"a small log", {{entries(0, 2), true}}, 1000, messages(0, 2), false},
      {"an empty log", {{"[]", true}}, 1000, {}, false},
      {"over the cap", {{entries(0, 30), false}, {entries(30, 80), true}}, 45, messages(0, 45), true},
      {"a broken last part is taken back whole", {{entries(0, 5), false}, {broken, true}}, 1000, messages(0, 5), true},
      {"a broken earlier part is dropped whole", {{broken, false}, {entries(0, 20), true}}, 1000, messages(0, 20), true},
      {"the next log replaces the last",
       {{entries(0, 40), true}, {entries(500, 510), false}, {entries(510, 530), true}}, 1000, messages(500, 530), true},
  };
  for (const Case &c : cases) {
    for (bool eager : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (eager ? ", eager window" : ", busy window"));
      Window w;
      devicelog::LogFeed *feedPtr = nullptr;
      devicelog::LogFeed feed(c.cap, {3, 8}, [&] {
        w.told = true;
        if (eager) w.apply(feedPtr->take());
      });
      feedPtr = &feed;
      for (const Part &p : c.parts) feed.readPart(p.text, p.last);
      if (!eager) {
        EXPECT_TRUE(w.told);
        w.apply(feed.take());
      }
      EXPECT_EQ(w.shown, c.expected);
      EXPECT_TRUE(w.complete);
      if (eager && c.batched) {
        EXPECT_GT(w.deliveries, 1);
      }
      if (!eager) {
        EXPECT_EQ(w.deliveries, 1);  // told once, took all
      }
    }
  }
}

// The shown log stays until the next one is complete; rows of a log still
// being read never mix with the next.
TEST(LogFeed, TheShownLogStaysUntilTheNextIsComplete) {
  Window w;
  devicelog::LogFeed feed(1000, {3, 8}, [&] { w.told = true; });
  feed.readPart(entries(0, 20), true);
  w.apply(feed.take());
  ASSERT_EQ(w.shown, messages(0, 20));

  w.told = false;
  feed.readPart(entries(100, 150), false);
  EXPECT_FALSE(w.told);
  w.apply(feed.take());
  EXPECT_EQ(w.shown, messages(0, 20));

  // the window took part of a log; the next log then arrives whole
  feed.readPart(entries(150, 160), true);
  w.apply(feed.take());
  feed.readPart(entries(300, 305), true);
  w.apply(feed.take());
  EXPECT_EQ(w.shown, messages(300, 305));
  EXPECT_TRUE(w.complete);
}
