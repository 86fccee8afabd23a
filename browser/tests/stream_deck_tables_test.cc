/*
 * Pins the tables that link a button's kind number, its plug-in action id and its web property
 * name. The round trip goes from kind to property to action and back to the kind, so a mistyped
 * row in one table shows up as a broken chain. Looking up a missing key gives an empty string or
 * 0.
 */
#include "browser/stream_deck_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

TEST(StreamDeckTablesTest, RowCounts) {
  EXPECT_EQ(sdPropertyByKind.size(), 22u);
  EXPECT_EQ(sdKindByActionId.size(), 22u);
  EXPECT_EQ(sdActionIdByProperty.size(), 20u);
  EXPECT_EQ(sdShapeLiteralByNumber.size(), 4u);
  EXPECT_EQ(sdShapeNumberByName.size(), 4u);
}

TEST(StreamDeckTablesTest, KindsRoundTripThroughBothNamings) {
  // Every plug-in action leads to a kind whose web name leads back to that action, except the
  // two commands (no property row) and "presenter_effects" (shares the effect action).
  for (std::int32_t kind = 1; kind <= 21; ++kind) {
    std::string_view property = sdPropertyByKind[kind];
    ASSERT_FALSE(property.empty()) << kind;
    if (kind == sdActionNextSlide || kind == sdActionPreviousSlide) {
      EXPECT_FALSE(sdActionIdByProperty.contains(property)) << property;
      continue;
    }
    std::string_view action = sdActionIdByProperty[property];
    ASSERT_FALSE(action.empty()) << property;
    if (kind == sdActionPresenterEffects) {
      // The way back ends at the single-effect action, so kind 20 cannot be compared with itself
      // here.
      EXPECT_EQ(action, "app.orvik.presentereffect");
    } else {
      EXPECT_EQ(sdKindByActionId[action], kind) << action;
    }
  }
}

TEST(StreamDeckTablesTest, PresenterEffectsAsymmetry) {
  EXPECT_EQ(sdKindByActionId["app.orvik.presentereffects"], 20);
  EXPECT_EQ(sdPropertyByKind[20], "presenter_effects");
  EXPECT_EQ(sdActionIdByProperty["presenter_effects"], "app.orvik.presentereffect");
}

TEST(StreamDeckTablesTest, MissingKeysGiveTheEmptyValue) {
  EXPECT_EQ(sdActionIdByProperty["selectNextSlide()"], "");
  EXPECT_EQ(sdActionIdByProperty["selectPreviousSlide()"], "");
  EXPECT_EQ(sdKindByActionId["com.other.togglecamera"], 0);
  // Unlike operator[] of std::map, the failed lookup above added no row.
  EXPECT_EQ(sdKindByActionId.size(), 22u);
  EXPECT_EQ(sdPropertyByKind[22], "");
  EXPECT_EQ(sdPropertyByKind[-1], "");
  EXPECT_EQ(sdShapeLiteralByNumber[4], "");
}

TEST(StreamDeckTablesTest, Shapes) {
  // Names are case-sensitive: the capital letter alone decides between 0 and 1.
  EXPECT_EQ(sdShapeNumberByName["Rectangle"], 0);
  EXPECT_EQ(sdShapeNumberByName["rectangle"], 1);
  EXPECT_EQ(sdShapeNumberByName["circle"], 2);
  EXPECT_EQ(sdShapeLiteralByNumber[3], "'silhouette'");
  // Ten letters and the two single quotes, which belong to the value.
  EXPECT_EQ(sdShapeLiteralByNumber[3].size(), 12u);
  EXPECT_EQ(sdShapeLiteralByNumber[1], "'rectangle'");
}

TEST(StreamDeckTablesTest, Handshake) {
  EXPECT_STREQ(sdHandshakeKey, "handshake");
  EXPECT_STREQ(sdApiVersionKey, "apiVersion");
  EXPECT_STREQ(sdApiVersion, "1");
  EXPECT_STREQ(sdAppVersionKey, "appVersion");
  EXPECT_STREQ(sdPluginVersionKey, "pluginVersion");
}

}  // namespace
}  // namespace orvik
