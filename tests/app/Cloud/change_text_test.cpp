// The words of a change of the transcript file (what a Disconnect that could not deliver
// names): a table of edits, and random transcripts whose appended and edited paragraphs are
// read back by libxml2 as the independent reference.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <random>
#include <string>

#include "app/Cloud/ChangeText.h"

namespace {

using nimbrel::cloud::TextOfChange;

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>";
const std::string kFoot = "</office:text></office:body></office:document>";

std::string Text(const std::string& previous, const std::string& current) {
    return TextOfChange(reinterpret_cast<const uint8_t*>(previous.data()), static_cast<uint32_t>(previous.size()),
                        reinterpret_cast<const uint8_t*>(current.data()), static_cast<uint32_t>(current.size()));
}

struct SCase {
    const char* name;
    std::string previous;  // the body of the earlier copy
    std::string current;  // the body now
    std::string text;
};

TEST(ChangeText, TableOfEdits) {
    const SCase cases[] = {
        {"nothing changed", "<text:p>same</text:p>", "<text:p>same</text:p>", ""},
        {"a paragraph appended", "<text:p>one</text:p>", "<text:p>one</text:p><text:p>two words</text:p>",
         "two words\n"},
        {"a word finished: its paragraph whole", "<text:p>hello wor</text:p>", "<text:p>hello world</text:p>",
         "hello world\n"},
        {"a letter in the middle of a paragraph", "<text:p>a<text:s/>b</text:p><text:p>c</text:p>",
         "<text:p>a<text:s/>Xb</text:p><text:p>c</text:p>", "a Xb\n"},
        {"a paragraph appended whose end is like the last one's", "<text:p>one court</text:p>",
         "<text:p>one court</text:p><text:p>two court</text:p>", "two court\n"},
        {"text outside paragraphs is no transcript text", "<office:meta>v1</office:meta><text:p>x</text:p>",
         "<office:meta>v12</office:meta><text:p>x</text:p>", ""},
        {"look-alike elements are no paragraphs", "<text:p>page <text:page-number>1</text:page-number></text:p>",
         "<text:p>page <text:page-number>12</text:page-number></text:p>", "page 12\n"},
        {"references read", "", "<text:p>a &amp; b &lt;c&gt; &quot;&apos; &#233;&#x4E2D;</text:p>",
         "a & b <c> \"' \xC3\xA9\xE4\xB8\xAD\n"},
        {"an unknown or broken reference kept as written", "", "<text:p>&nbsp; &#xZZ; & x</text:p>",
         "&nbsp; &#xZZ; & x\n"},
        {"spaces and line breaks", "", "<text:p>a<text:s/>b<text:s text:c=\"3\"/>c<text:line-break/>d</text:p>",
         "a b   c\nd\n"},
        {"a paragraph's attribute changed: its words", "<text:p text:style-name=\"A\">x</text:p>",
         "<text:p text:style-name=\"B\">x</text:p>", "x\n"},
        {"an empty paragraph's attribute changed", "<text:p>x</text:p><text:p/>",
         "<text:p>x</text:p><text:p text:style-name=\"S\"/>", ""},
        {"an empty paragraph added", "<text:p>x</text:p>", "<text:p>x</text:p><text:p/>", ""},
        {"a heading", "", "<text:h>Title</text:h>", "Title\n"},
        {"text removed: nothing new", "<text:p>gone</text:p><text:p>kept</text:p>", "<text:p>kept</text:p>", ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text(kHead + c.previous + kFoot, kHead + c.current + kFoot), c.text);
    }
    // No earlier copy at all: every word of the document.
    EXPECT_EQ(Text("", kHead + "<text:p>all</text:p>" + kFoot), "all\n");
    // Cut short inside a tag or a reference: no reading past the end.
    EXPECT_EQ(Text("", "<text:p>x<text:s text:c=\"12"), "x            ");
    EXPECT_EQ(Text("", "<text:p>x &am"), "x &am");
}

// The text of the paragraphs of a body, read by libxml2: text nodes as they are, a space
// element as its count of spaces, a line break and the end of a paragraph as a line feed.
void ReferenceText(xmlNodePtr node, std::string* out) {
    for (xmlNodePtr n = node; n != nullptr; n = n->next) {
        if (n->type == XML_TEXT_NODE) {
            out->append(reinterpret_cast<const char*>(n->content));
        } else if (n->type == XML_ELEMENT_NODE) {
            const std::string name = reinterpret_cast<const char*>(n->name);
            if (name == "s") {
                xmlChar* c = xmlGetProp(n, BAD_CAST "c");
                out->append(c != nullptr ? static_cast<size_t>(std::stoul(reinterpret_cast<const char*>(c))) : 1, ' ');
                xmlFree(c);
            } else if (name == "line-break") {
                out->push_back('\n');
            } else {
                ReferenceText(n->children, out);
                if (name == "p") out->push_back('\n');
            }
        }
    }
}

std::string ReferenceTextOf(const std::string& body) {
    const std::string xml = kHead + body + kFoot;
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "body.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return "(not well-formed)";
    std::string text;
    ReferenceText(xmlDocGetRootElement(doc), &text);
    xmlFreeDoc(doc);
    return text;
}

// One random paragraph: words of letters, accented letters and the characters that need
// references (written as entities or character references), runs of spaces as space
// elements, and line breaks.
std::string RandomParagraph(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 19);
    std::string p = "<text:p>";
    const int pieces = 1 + pick(rng) % 8;
    for (int i = 0; i < pieces; ++i) {
        const int k = pick(rng);
        if (k < 12) {
            static const char* const kWords[] = {"court", "witness", "exhibit", "Mr.", "Smith", "caf\xC3\xA9"};
            p += kWords[pick(rng) % 6];
        } else if (k == 12) {
            p += "&amp;";
        } else if (k == 13) {
            p += "&lt;&gt;";
        } else if (k == 14) {
            p += "&#8364;";
        } else if (k == 15) {
            p += "<text:s text:c=\"" + std::to_string(2 + pick(rng) % 4) + "\"/>";
        } else if (k == 16) {
            p += "<text:line-break/>";
        } else {
            p += ' ';
        }
    }
    return p + "</text:p>";
}

// A transcript grows by whole paragraphs, or its last paragraph is cut back and written on:
// the words of the change are the words libxml2 reads in the paragraphs that changed.
TEST(ChangeText, RandomTranscriptsAgainstLibxml2) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::string body;
        const int before = static_cast<int>(rng() % 5);
        for (int i = 0; i < before; ++i) body += RandomParagraph(rng);
        std::string added;
        const int after = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < after; ++i) added += RandomParagraph(rng);
        // Whole paragraphs appended: exactly their words.
        ASSERT_EQ(Text(kHead + body + kFoot, kHead + body + added + kFoot), ReferenceTextOf(added));
        // The last paragraph of `body` written anew, and paragraphs after it: the words of
        // the paragraphs from the new one on (only those after it when it came out the same).
        if (before > 0) {
            const size_t last = body.rfind("<text:p>");
            const std::string replaced = RandomParagraph(rng);
            const std::string now = body.substr(0, last) + replaced + added;
            const std::string words = Text(kHead + body + kFoot, kHead + now + kFoot);
            if (replaced == body.substr(last)) {
                ASSERT_EQ(words, ReferenceTextOf(added));
            } else {
                ASSERT_EQ(words, ReferenceTextOf(replaced + added)) << body << "\n" << replaced << "\n" << added;
            }
        }
    }
}

}  // namespace

namespace {

// Where the server's copy may end: the first word beyond what two copies share, with the
// words before it and from it on (here two on either side).
struct SEndCase {
    const char* name;
    std::string previous;
    std::string current;
    uint64_t word;
    std::string before;
    std::string from;
};

TEST(ChangeText, WhereTheCopyEnds) {
    const SEndCase cases[] = {
        {"nothing beyond the copy", "<text:p>a b c</text:p>", "<text:p>a b c</text:p>", 0, "", ""},
        {"a paragraph appended", "<text:p>one two three</text:p>",
         "<text:p>one two three</text:p><text:p>four five six</text:p>", 4, "two three", "four five"},
        {"a word finished: the word counts whole", "<text:p>hello wor</text:p>", "<text:p>hello world and</text:p>", 1,
         "", "hello world"},
        {"words after a space element", "<text:p>a<text:s/>b</text:p>", "<text:p>a<text:s/>b<text:s/>c d</text:p>", 3,
         "a b", "c d"},
        {"no copy at all", "", "<text:p>first words here</text:p>", 1, "", "first words"},
        {"only markup beyond the copy", "<text:p>x</text:p>", "<text:p>x</text:p><text:p/>", 0, "", ""},
        {"a paragraph end parts words", "<text:p>ab</text:p>", "<text:p>ab</text:p><text:p>cd ef</text:p>", 2, "ab",
         "cd ef"},
    };
    for (const SEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string previous = c.previous.empty() ? std::string() : kHead + c.previous + kFoot;
        const std::string current = kHead + c.current + kFoot;
        const nimbrel::cloud::SCopyEnd end = nimbrel::cloud::WhereCopyEnds(
            reinterpret_cast<const uint8_t*>(previous.data()), static_cast<uint32_t>(previous.size()),
            reinterpret_cast<const uint8_t*>(current.data()), static_cast<uint32_t>(current.size()), 2);
        EXPECT_EQ(end.word, c.word);
        EXPECT_EQ(end.before, c.before);
        EXPECT_EQ(end.from, c.from);
    }
}

}  // namespace
