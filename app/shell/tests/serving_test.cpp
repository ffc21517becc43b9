// How a request path from the page becomes an embedded file: the key, the
// fallbacks to the entry page and the content type, over a small table of
// real-looking files; and the table built into this program.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <string>
#include <vector>

#include "app/shell/assets.hpp"
#include "app/shell/serving.hpp"

namespace vesk::app {
namespace {

using namespace std::string_literals;

std::vector<unsigned char> compress(const std::string& data) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Owns the keys and compressed bytes the table points into.
class Fixture {
public:
    explicit Fixture(std::map<std::string, std::string> files) {
        for (auto& [key, data] : files) {
            keys_.push_back(key);
            packed_.push_back(compress(data));
        }
        std::vector<AssetEntry> entries;
        for (std::size_t i = 0; i < keys_.size(); ++i) entries.push_back({keys_[i], packed_[i], ""});
        table_.emplace(std::move(entries), std::vector<std::string_view>{});
    }
    const AssetTable& table() const { return *table_; }

private:
    std::vector<std::string> keys_;
    std::vector<std::vector<unsigned char>> packed_;
    std::optional<AssetTable> table_;
};

const std::string index_html = "<!doctype html><html><body><div id=\"app\"></div></body></html>";
const std::string main_js = "import './x.js';\nconsole.log('vesk');\n";
const std::string wav = "RIFF\x24\x00\x00\x00WAVEfmt "s + std::string(20, '\0');
const std::string woff2 = "wOF2\x00\x01\x00\x00"s + std::string(40, 'x');
const std::string ttf = "\x00\x01\x00\x00\x00\x10"s + std::string(40, 'y');
const std::string png = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR"s;

const Fixture& front_end() {
    static const Fixture fixture({
        {"/index.html", index_html},
        {"/assets/index-B0yxO9iu.js", main_js},
        {"/assets/index-Bvb8ox9B.css", "body{margin:0}"},
        {"/assets/notify-Dq6DoLvv.wav", wav},
        {"/assets/KaTeX_Main-Regular.woff2", woff2},
        {"/assets/KaTeX_Main-Regular.ttf", ttf},
        {"/pwa-192x192.png", png},
        {"/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
        {"/dictionaries/en_US.dic", "2\nhello\nworld\n"},
        {"/about.html", "<p>about</p>"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/LICENSE", "MIT"},
        {"/manifest.json", "{}"},
    });
    return fixture;
}

struct ServeCase {
    const char* path;
    const char* key;
    const char* content_type;
};

TEST(Serving, PathsFindTheirFileOrFallBackToTheEntryPage) {
    const ServeCase cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/workspace", "/index.html", "text/html"},                        // a route of the page
        {"/sessions/4f0c2d1e-aaaa-bbbb-cccc-0123456789ab", "/index.html", "text/html"},
        {"/assets/index-B0yxO9iu.js", "/assets/index-B0yxO9iu.js", "text/javascript"},
        {"/assets/index-B0yxO9iu.js/", "/assets/index-B0yxO9iu.js", "text/javascript"},  // one trailing slash
        {"/assets/index%2DB0yxO9iu.js", "/assets/index-B0yxO9iu.js", "text/javascript"},  // percent-encoded
        {"/assets\\index-B0yxO9iu.js", "/assets/index-B0yxO9iu.js", "text/javascript"},   // backslash parts
        {"//assets//index-B0yxO9iu.js", "/assets/index-B0yxO9iu.js", "text/javascript"},
        {"/assets/./index-B0yxO9iu.js", "/index.html", "text/html"},       // "." is never resolved
        {"/assets/x/../index-B0yxO9iu.js", "/index.html", "text/html"},
        {"/ASSETS/index-B0yxO9iu.js", "/index.html", "text/html"},         // case matters
        {"/assets/index-Bvb8ox9B.css", "/assets/index-Bvb8ox9B.css", "text/css"},
        {"/assets/notify-Dq6DoLvv.wav", "/assets/notify-Dq6DoLvv.wav", "audio/x-wav"},
        {"/assets/KaTeX_Main-Regular.woff2", "/assets/KaTeX_Main-Regular.woff2", "application/font-woff"},
        {"/assets/KaTeX_Main-Regular.ttf", "/assets/KaTeX_Main-Regular.ttf", "application/font-sfnt"},
        {"/pwa-192x192.png", "/pwa-192x192.png", "image/png"},
        {"/icon.svg", "/icon.svg", "image/svg+xml"},
        {"/dictionaries/en_US.dic", "/dictionaries/en_US.dic", "text/html"},  // unknown extension
        {"/about", "/about.html", "text/html"},                            // path + ".html"
        {"/docs", "/docs/index.html", "text/html"},                        // path + "/index.html"
        {"/docs/", "/docs/index.html", "text/html"},
        {"/LICENSE", "/LICENSE", "application/octet-stream"},              // no extension
        {"/manifest.json", "/manifest.json", "application/json"},
        {"/%FF%FE", "/index.html", "text/html"},                           // not UTF-8
    };
    for (const ServeCase& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = serve_asset(front_end().table(), c.path);
        ASSERT_TRUE(served) << served.error().message();
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->content_type, c.content_type);
        // The key found without reading the file, for answers made ahead.
        EXPECT_EQ(served_key(front_end().table(), c.path), c.key);
    }
    auto script = serve_asset(front_end().table(), "/assets/index-B0yxO9iu.js/");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, main_js);
}

TEST(Serving, ATableWithoutTheEntryPageFailsWithThePath) {
    Fixture no_entry(std::map<std::string, std::string>{{"/assets/a.js", "1"}});
    auto served = serve_asset(no_entry.table(), "/settings/");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().message(), "asset not found: settings");
    EXPECT_EQ(served_key(no_entry.table(), "/settings/"), std::nullopt);
    EXPECT_TRUE(serve_asset(no_entry.table(), "/assets/a.js"));
}

TEST(Serving, TheEntryPageNamesTheFilesItLoadsFirst) {
    const std::string head =
        "<link rel=\"icon\" type=\"image/svg+xml\" href=\"/icon.svg\" />\n"
        "<script type=\"module\" crossorigin src=\"/assets/index-E9bgoLgk.js\"></script>\n"
        "<link rel=\"stylesheet\" crossorigin href=\"/assets/style-BIFaZdBV.css\">\n"
        "<link rel=\"modulepreload\" crossorigin href=\"/assets/Icon.vue_vue_type_script_setup_true_lang-DfeKZjAZ.js\">\n"
        "<a href=\"https://example.invalid/\">elsewhere</a><img data-src=\"/not-an-attribute.png\">\n"
        "<link href=\"/unterminated";
    EXPECT_EQ(files_named_by(head),
              (std::vector<std::string>{"/assets/index-E9bgoLgk.js", "/icon.svg", "/assets/style-BIFaZdBV.css",
                                        "/assets/Icon.vue_vue_type_script_setup_true_lang-DfeKZjAZ.js"}));
    EXPECT_TRUE(files_named_by(index_html).empty());
}

TEST(Serving, HtmlHasInvalidUtf8ReplacedAndOtherFilesStayByteForByte) {
    Fixture odd(std::map<std::string, std::string>{{"/index.html", "<p>caf\xC3\xA9 \xFF</p>"}, {"/blob.bin", "\xFF\xFE\x00"s}});
    EXPECT_EQ(serve_asset(odd.table(), "/")->body, "<p>caf\xC3\xA9 \xEF\xBF\xBD</p>");
    EXPECT_EQ(serve_asset(odd.table(), "/blob.bin")->body, "\xFF\xFE\x00"s);
}

TEST(Serving, CorruptDataIsAnErrorNotAPage) {
    static const unsigned char junk[] = {0x1b, 0xff, 0xff, 0xff, 0xff};
    AssetTable table({{"/index.html", junk, ""}}, {});
    auto served = serve_asset(table, "/");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().message(), "reading the embedded file /index.html");
}

TEST(Serving, ContentTypeBySignatureThenExtension) {
    struct Case {
        const char* key;
        std::string body;
        const char* type;
    };
    const Case cases[] = {
        {"/a.less", "a{}", "text/css"},           {"/a.sass", "a", "text/css"},
        {"/a.styl", "a", "text/css"},             {"/a.csv", "a,b", "text/csv"},
        {"/a.mjs", "export{}", "text/javascript"}, {"/a.jsonld", "{}", "application/ld+json"},
        {"/a.rtf", "{\\rtf1}", "application/rtf"}, {"/a.txt", "hi", "text/plain"},
        {"/a.bin", "hi", "application/octet-stream"}, {"/favicon.ico", "hi", "image/vnd.microsoft.icon"},
        {"/a.aff", "SET UTF-8", "text/html"},     {"/.hidden", "x", "application/octet-stream"},
        {"/a.mp4", "\x00\x00\x00\x18" "ftypmp42"s, "video/mp4"},
        {"/font.js", "wOFF" + std::string(8, '\0'), "application/font-woff"},  // the bytes win
        {"/a.svg", png, "image/svg+xml"},                                      // the key wins
        {"/a.gif", "GIF89a...", "image/gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(content_type_for(c.key, c.body), c.type);
    }
}

TEST(Serving, PercentDecodingIsLossyOnlyWhereBytesAreNotUtf8) {
    EXPECT_EQ(percent_decode_lossy("/a%20b%2Fc%zz%4"), "/a b/c%zz%4");
    EXPECT_EQ(percent_decode_lossy("/%C3%A9"), "/\xC3\xA9");
    EXPECT_EQ(percent_decode_lossy("/%C3"), "/\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("a\xE2\x82z"), "a\xEF\xBF\xBDz");  // one mark for a cut-off sequence
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // no surrogates
}

std::string sha256_of(const std::string& data, bool as_base64) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    std::string out;
    if (as_base64) {
        out.resize(4 * ((size + 2) / 3) + 1);
        out.resize(static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(size))));
        return out;
    }
    static const char* hex = "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

TEST(EmbeddedAssets, EveryEntryDecompressesToItsHashAndEveryScriptIsListed) {
    const AssetTable& table = embedded_assets();
    ASSERT_NE(table.find("/index.html"), nullptr);
    std::size_t scripts = 0;
    for (const AssetEntry& entry : table.entries()) {
        SCOPED_TRACE(std::string(entry.key));
        EXPECT_TRUE(entry.key.starts_with("/"));
        auto data = table.read(entry.key);
        ASSERT_TRUE(data && *data);
        EXPECT_EQ(entry.sha256, sha256_of(**data, false));
        if (entry.key.ends_with(".js")) {
            ++scripts;
            std::string listed = "'sha256-" + sha256_of(**data, true) + "'";
            EXPECT_EQ(listed.size(), 53u);
            EXPECT_NE(std::find(table.script_hashes().begin(), table.script_hashes().end(), listed),
                      table.script_hashes().end());
        }
    }
    EXPECT_EQ(table.script_hashes().size(), scripts);
    auto root = serve_asset(table, "/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->content_type, "text/html");
}

}  // namespace
}  // namespace vesk::app
