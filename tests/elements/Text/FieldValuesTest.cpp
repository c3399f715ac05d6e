// What the page layout reads from text fields: dates and times, page adjustments and the
// names of variables.
#include <gtest/gtest.h>

#include "elements/Text/ComputedFields.h"
#include "elements/Text/DocumentFields.h"
#include "elements/Text/FieldValues.h"
#include "elements/Text/ParagraphElements.h"

namespace {

// The date-value attributes are parsed into a date value that FieldDateValue and FieldTimeValue
// hand back, while text:time-adjust is only stored as text.
TEST(FieldValues, DatesAndTimes) {
    COOTextDate date;
    COOTextCreationDate created;
    COOTextPrintTime printed;
    COOTextTime time;
    ASSERT_TRUE(date.SetAttribute(u"text:date-value", u"2006-01-02"));
    // SetAttribute accepts text that does not parse: the text is kept as given, and the field's
    // date stays equal to a default-constructed CXMLDateTime.
    ASSERT_TRUE(created.SetAttribute(u"text:date-value", u"no date"));
    ASSERT_TRUE(printed.SetAttribute(u"text:time-value", u"10:20:30"));
    ASSERT_TRUE(time.SetAttribute(u"text:time-adjust", u"PT1H"));  // text only

    const CXMLDateTime* d = FieldDateValue(date);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Format(CXMLDateTime::kFormatDate), u"2006-01-02");
    ASSERT_NE(FieldDateValue(created), nullptr);
    EXPECT_EQ(FieldDateValue(created)->Format(CXMLDateTime::kFormatDateTime),
              CXMLDateTime().Format(CXMLDateTime::kFormatDateTime));
    EXPECT_EQ(std::u16string(created.Attributes().FindText(u"text:date-value")), u"no date");
    ASSERT_NE(FieldTimeValue(printed), nullptr);
    // The time format carries milliseconds, so "10:20:30" reads back as "10:20:30.000".
    EXPECT_EQ(FieldTimeValue(printed)->Format(CXMLDateTime::kFormatTime), u"10:20:30.000");
    // The time field answers with a time value even though only its adjust text was set.
    ASSERT_NE(FieldTimeValue(time), nullptr);

    // A date field has no time value and the other way round.
    EXPECT_EQ(FieldTimeValue(date), nullptr);
    EXPECT_EQ(FieldDateValue(time), nullptr);
    COOTextTab tab;
    // A tab is not a field, so it has no date.
    EXPECT_EQ(FieldDateValue(tab), nullptr);
}

// A leading sign or space still parses; empty or non-numeric text gives 0. The page number and the
// page-variable setter read the same way.
TEST(FieldValues, PageAdjust) {
    const struct {
        const char16_t* text;
        int32_t value;
    } cases[] = {{u"-2", -2}, {u"+3", 3}, {u"", 0}, {u"x1", 0}, {u" 4", 4}};
    for (const auto& c : cases) {
        COOTextPageNumber page;
        COOTextPageVariableSet set;
        ASSERT_TRUE(page.SetAttribute(u"text:page-adjust", c.text));
        ASSERT_TRUE(set.SetAttribute(u"text:page-adjust", c.text));
        // Presetting 99 shows that the answer is written even when it is 0.
        int32_t a = 99;
        ASSERT_TRUE(FieldPageAdjust(page, &a));
        EXPECT_EQ(a, c.value);
        a = 99;
        ASSERT_TRUE(FieldPageAdjust(set, &a));
        EXPECT_EQ(a, c.value);
        EXPECT_EQ(std::u16string(page.Attributes().FindText(u"text:page-adjust")), c.text);
    }
    COOTextPageCount count;
    int32_t a = 7;
    // A page count has no adjust: false comes back and the output keeps 7.
    EXPECT_FALSE(FieldPageAdjust(count, &a));
    EXPECT_EQ(a, 7);
}

TEST(FieldValues, VariableNames) {
    COOTextVariableGet get;
    COOTextVariableSet set;
    COOTextSequence sequence;
    EXPECT_EQ(FieldVariableName(get), nullptr);  // no name yet
    ASSERT_TRUE(get.SetAttribute(u"text:name", u"Case"));
    ASSERT_TRUE(set.SetAttribute(u"text:name", u"Count"));
    ASSERT_TRUE(set.SetAttribute(u"office:value", u"3.5"));
    ASSERT_TRUE(sequence.SetAttribute(u"text:name", u"Figure"));
    EXPECT_EQ(std::u16string(FieldVariableName(get)), u"Case");
    EXPECT_EQ(std::u16string(FieldVariableName(set)), u"Count");
    // office:value lands in a double field, so "3.5" compares equal to 3.5.
    EXPECT_EQ(set.m_officeValue, 3.5);
    // The sequence was given a text:name at 481 yet still answers null.
    EXPECT_EQ(FieldVariableName(sequence), nullptr);  // a sequence is no variable
}

}  // namespace
