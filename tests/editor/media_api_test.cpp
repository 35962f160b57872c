// Project images over the real API: uploads in every form an editor page or a pasted screenshot
// brings them, each refusal as it is worded, and one picture put in the place of another.
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "base/files.hpp"
#include "base/regex.hpp"
#include "editor/media.hpp"
#include "pictures.hpp"
#include "site/support.hpp"

namespace zabrel::testing {
namespace {

namespace pic = pictures;

class MediaApiTest : public ApiTest {
protected:
    fs::path img() const { return root / "source" / "img"; }
    // Tests compare this set before and after a request, which shows both new files and leftovers
    // such as temporary ones.
    std::set<std::string> stored() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(img())) names.insert(entry.path().filename().string());
        return names;
    }
    // An empty name is left out of the request altogether, as when a screenshot is pasted and has
    // no file name.
    Reply upload(const std::string& data, const std::string& name = "") {
        Json body{{"data", data}};
        if (!name.empty()) body["name"] = name;
        return post("/api/image/upload", body);
    }
    // The description of an upload that must be accepted.
    Json accepted(const std::string& bytes, const std::string& name = "") {
        // A function that returns a value cannot use ASSERT, so a refusal is reported here and an
        // empty object is returned in place of a description.
        const Reply reply = upload(pic::base64(bytes), name);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.status == 200 ? reply.json() : Json::object();
    }
    // Reads the stored file itself, so a test can hold what the API says about a picture against
    // what is really on the disk.
    site::testing::WebpFacts facts(const Json& description) {
        return site::testing::webp_facts(img() / description["name"].get<std::string>());
    }
};

TEST_F(MediaApiTest, TheSamePictureIsStoredOnceUnderTheDigestOfItsWebp) {
    const std::string png = pic::png(640, 360);
    const auto before = stored();
    const Json first = upload("data:image/png;base64," + pic::base64(png), "снимок.png").json();
    // The first upload was a data address with a name, this one has neither. The name of the
    // stored file must depend on the picture alone.
    const Json second = upload(pic::base64(png, 76)).json();  // bare Base64 in lines
    const std::string name = first["name"];
    EXPECT_TRUE(regex::Regex("[0-9a-f]{10}\\.webp").full_match(name)) << name;
    EXPECT_EQ(second["name"], name);
    // The name the user's file had comes back only as a suggestion; it plays no part in the name
    // of the stored file.
    EXPECT_EQ(first, (Json{{"name", name}, {"src", "img/" + name}, {"width", 640}, {"height", 360},
                           {"kind", "screenshot"}, {"suggested", "снимок.png"}}));
    auto after = stored();
    // Taking away the old names leaves exactly what the two uploads added, which must be a single
    // file.
    for (const auto& old : before) after.erase(old);
    EXPECT_EQ(after, std::set<std::string>{name});
    const auto webp = facts(first);
    EXPECT_EQ(webp.chunks, "VP8L");  // lossless, and nothing else in the container
    EXPECT_EQ(webp.width, 640);
}

TEST_F(MediaApiTest, WidePicturesAreScaledTo2560WithHalvesToEven) {
    struct Case {
        int width, height;
        int stored_width, stored_height;
        std::string kind;
    };
    // Height follows width: 1001 × 2560 / 3000 is 854.19 and becomes 854, while 1001 × 2560 / 5120
    // is exactly 500.5, where rounding half up would give 501. Narrower pictures keep their size.
    // The last two rows differ by one pixel in width and mark the border between an icon and a
    // screenshot.
    const std::vector<Case> cases = {
        {3000, 1001, 2560, 854, "screenshot"},
        {5120, 1001, 2560, 500, "screenshot"},  // 500.5 rounds to even
        {200, 100, 200, 100, "icon"},
        {300, 20, 300, 20, "screenshot"},
        {299, 20, 299, 20, "icon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "×" + std::to_string(c.height));
        const Json description = accepted(pic::png(c.width, c.height));
        EXPECT_EQ(description["width"], c.stored_width);
        EXPECT_EQ(description["height"], c.stored_height);
        EXPECT_EQ(description["kind"], c.kind);
        const auto webp = facts(description);
        // The size in the description is what a page will announce, so the file has to agree with
        // it and not only the reply.
        EXPECT_EQ(webp.width, c.stored_width);
        EXPECT_EQ(webp.height, c.stored_height);
    }
}

TEST_F(MediaApiTest, EveryPixelModeBecomesRgbOrRgba) {
    struct Case {
        std::string name;
        std::string bytes;
        int bands;
    };
    // Three bands without transparency and four with it, whatever the source had. A CMYK picture
    // has four channels of its own but no alpha, so it must come down to three.
    const std::vector<Case> cases = {
        {"palette", pic::png(320, 200, pic::Mode::palette), 3},
        {"grey", pic::png(320, 200, pic::Mode::grey), 3},
        {"grey with alpha", pic::png(320, 200, pic::Mode::grey_alpha), 4},
        {"rgba", pic::png(320, 200, pic::Mode::rgba), 4},
        {"16-bit", pic::png(320, 200, pic::Mode::rgb16), 3},
        {"cmyk jpeg", pic::jpeg(320, 200, pic::Mode::cmyk), 3},
        {"jpeg", pic::jpeg(320, 200), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json description = accepted(c.bytes);
        EXPECT_EQ(facts(description).bands, c.bands);
        EXPECT_EQ(description["width"], 320);
    }
}

TEST_F(MediaApiTest, NothingOfTheUploadsMetadataIsKept) {
    // An eXIf chunk with a position in it: the image library would carry it into the WebP.
    const std::string marker = "GPSLatitude 55.7558 N";
    // The length is given because the text holds zero bytes; without it the string would end at
    // the first one.
    const std::string exif = std::string("MM\0*\0\0\0\x08\0\0", 10) + marker;
    const Json tagged = accepted(pic::with_chunk(pic::png(400, 300), "eXIf", exif));
    const std::string bytes = files::read(img() / tagged["name"].get<std::string>());
    // The search goes through the raw bytes of the stored file, so it would find the text wherever
    // in the container it had been kept.
    EXPECT_EQ(bytes.find(marker), std::string::npos);
    EXPECT_EQ(facts(tagged).chunks, "VP8L");

    // A photo whose orientation tag says "turn it": the pixels stay as stored, so the size the
    // page announces is the size the browser shows.
    const std::string photo = pic::jpeg(400, 200, pic::Mode::rgb, 6);
    VipsImage* check = vips_image_new_from_buffer(photo.data(), photo.size(), "", nullptr);
    ASSERT_NE(check, nullptr);
    // Without this check the test could pass on a photo that carries no orientation at all.
    EXPECT_EQ(vips_image_get_orientation(check), 6);  // the fixture does say so
    // The image reads from the memory of the photo string without a copy of its own, so it is
    // released while that string still exists.
    g_object_unref(check);
    const Json turned = accepted(photo);
    // Orientation 6 asks for a quarter turn, so a reader that obeyed it would report 200×400.
    EXPECT_EQ(turned["width"], 400);
    EXPECT_EQ(turned["height"], 200);
    EXPECT_EQ(facts(turned).width, 400);
    EXPECT_EQ(facts(turned).chunks, "VP8L");
}

TEST_F(MediaApiTest, RefusalsAreWordedAndStoreNothing) {
    const std::string png = pic::png(64, 64);
    struct Case {
        std::string name;
        std::string data;   // as sent
        std::string error;  // the whole message, or its beginning when it ends with "…"
    };
    // The cases fail at different stages. Broken padding is refused while decoding, before any
    // picture is looked for; an empty upload decodes well and is refused as no known format; a
    // truncated file has the right beginning and fails only when it is read. An svg tag that comes
    // after 2000 spaces is not found, so that file is not taken for an SVG at all.
    const std::vector<Case> cases = {
        {"padding missing", "YQ=", "Не удалось прочитать файл"},
        {"data after padding", "YQ==YQ==", "Не удалось прочитать файл"},
        {"three padding signs", "Y===", "Не удалось прочитать файл"},
        {"a PDF", pic::base64("%PDF-1.4\n1 0 obj\n"), "Не удалось прочитать изображение: это не PNG, JPEG, GIF или WebP"},
        {"a TIFF", pic::base64(std::string("II*\0\x08\0\0\0", 8)), "Не удалось прочитать изображение: это не PNG, JPEG, GIF или WebP"},
        {"nothing", "", "Не удалось прочитать изображение: это не PNG, JPEG, GIF или WebP"},
        {"a truncated PNG", pic::base64(png.substr(0, png.size() / 2)), "Не удалось прочитать изображение: …"},
        {"a damaged JPEG", pic::base64(pic::jpeg(64, 64).substr(0, 200)), "Не удалось прочитать изображение: …"},
        {"a huge declared picture", pic::base64(pic::declared_png(20000, 20000)),
         "Не удалось прочитать изображение: слишком большая картинка (20000×20000)"},
        {"an SVG of nothing", pic::base64(R"~(<!DOCTYPE svg [<!ENTITY x "y">]><svg>&x;</svg>)~"), "Это не похоже на SVG"},
        {"svg only after 2000 bytes", pic::base64("<?xml version=\"1.0\"?>" + std::string(2000, ' ') + "<svg/>"),
         "Не удалось прочитать изображение: это не PNG, JPEG, GIF или WebP"},
    };
    const auto before = stored();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = upload(c.data);
        EXPECT_EQ(reply.status, 400) << reply.body;
        const std::string error = reply.json().value("error", "");
        // The ellipsis takes three bytes in UTF-8, so cutting three off leaves the fixed
        // beginning. What follows it comes from the image library and is not compared.
        if (c.error.ends_with("…")) EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 3))) << error;
        else EXPECT_EQ(error, c.error);
        // Checked after each case, so a file left behind is reported under the case that left it.
        EXPECT_EQ(stored(), before);
    }
    // The picture that declares 20000×20000 pixels is less than 100 bytes long, so it is refused
    // for what its header says and not for the amount of data.
    EXPECT_EQ(pic::declared_png(20000, 20000).size() < 100, true);
}

TEST_F(MediaApiTest, AnUploadHasACeilingOfItsOwn) {
    // A 7 MB screenshot is no page: it passes the page ceiling's place.
    std::string big = pic::png(1600, 1200, pic::Mode::rgb);
    // The chunk makes the file heavy without adding pixels, so only the limits on bytes are put to
    // the test.
    big = pic::with_chunk(big, "zzZz", std::string(7 * 1024 * 1024, '\x5a'));  // an ancillary chunk of 7 MiB
    const Reply fine = upload(pic::base64(big, 76));
    EXPECT_EQ(fine.status, 200) << fine.body.substr(0, 200);
    // Over 25 MiB decoded, and over the request ceiling: both answered with the upload's message.
    const Reply decoded = upload(pic::base64(std::string(26214401, 'a')));
    // 26214401 is 25 × 1024 × 1024 plus one. The bytes are no picture either, so the message about
    // size shows that the length is checked before the format.
    EXPECT_EQ(decoded.status, 400);
    EXPECT_EQ(decoded.json().value("error", ""), "Картинка больше 25 МБ");
    // The data alone is 36 × 1024 × 1024 characters, and the JSON around it adds a little more.
    const Reply body = upload(std::string(37748736, 'A'));
    EXPECT_EQ(body.status, 400);
    EXPECT_EQ(body.json().value("error", ""), "Картинка больше 25 МБ");
}

TEST_F(MediaApiTest, HardPicturesGetAnAnswer) {
    // The picture has 1000 frames of 40 rows. Loaded as one strip they would be 40000 pixels high,
    // so the height below shows that the rest are left out.
    const Json frames = accepted(pic::gif(320, 40, 1000));
    EXPECT_EQ(frames["width"], 320);
    EXPECT_EQ(frames["height"], 40);  // the first frame only
    std::string large = R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">)~";
    while (large.size() < 10'000'000) large += R"~(<path d="M0 0L10 10" fill="#123"/>)~";
    large += "</svg>";
    // The drawing is over 10 MB of small paths and gives no width or height, so the size in the
    // answer has to come from its viewBox of 100 by 100.
    const Json vector = accepted(large, "схема.svg");
    EXPECT_EQ(vector["vector"], true);
    EXPECT_EQ(vector["width"], 100);
}

TEST_F(MediaApiTest, SvgUploadsAreRecognisedAndStoredCleaned) {
    // The drawing mixes parts that must go, an event handler, a script and an image from another
    // host, with parts that must stay: a link inside the drawing and an image held in a data
    // address.
    const std::string drawing = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30" onload="alert(1)">)~"
                                R"~(<script>alert(2)</script><a href="#a"><rect width="4" height="4"/></a>)~"
                                R"~(<image href="data:image/png;base64,iVBORw0KGgo="/><image href="http://x.example/t.png"/></svg>)~";
    // Each prefix is something that may stand before the svg tag in a real file. The drawing has
    // to be recognised behind all of them and stored as the same text, without the prefix.
    for (const std::string& prefix : {std::string(), std::string("\xEF\xBB\xBF<!-- Illustrator -->\n"),
                                      std::string("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x.dtd\">\n"),
                                      std::string("<?xml version=\"1.0\"?>\n<!-- c -->\n")}) {
        SCOPED_TRACE(prefix);
        const Json description = accepted(prefix + drawing, "схема.svg");
        const std::string name = description["name"];
        ASSERT_TRUE(name.ends_with(".svg")) << name;
        EXPECT_EQ(description["width"], 40);
        EXPECT_EQ(description["height"], 30);
        EXPECT_EQ(description["kind"], "icon");
        EXPECT_EQ(description["vector"], true);
        const std::string text = files::read(img() / name);
        // The outside image loses its address but its element stays, now empty.
        EXPECT_EQ(text, R"~(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><a href="#a"><rect width="4" height="4"/></a>)~"
                        R"~(<image href="data:image/png;base64,iVBORw0KGgo="/><image/></svg>)~");
        // The digest is that of the cleaned text and not of the upload, so the four variants share
        // one file.
        EXPECT_TRUE(name.starts_with(pic::md5_prefix(text)));
    }
}

TEST_F(MediaApiTest, AFileLeftPartialUnderThePicturesNameIsWrittenAgain) {
    const std::string png = pic::png(500, 300);
    const std::string name = accepted(png)["name"];
    const std::string whole = files::read(img() / name);
    // Leaves a third of the file under its proper name, as if a write had been cut short. Finding
    // the name taken is therefore not enough to skip the write; otherwise the damaged picture
    // would stay for good.
    files::write_atomic(img() / name, whole.substr(0, whole.size() / 3));
    EXPECT_EQ(accepted(png)["name"], name);
    EXPECT_EQ(files::read(img() / name), whole);
}

TEST_F(MediaApiTest, TwoWindowsUploadingOnePictureAtOnceStoreOneFile) {
    const std::string data = pic::base64(pic::png(1200, 800));
    const auto before = stored();
    // The launch policy is needed: without it the call may be put off until get(), and the two
    // uploads would run one after the other.
    auto one = std::async(std::launch::async, [&] { return upload(data); });
    // The second window has another document of the same project open. Images belong to the
    // project, so both uploads aim at one file name.
    auto two = std::async(std::launch::async, [&] { return post("/api/image/upload", {{"data", data}}, root, "admin"); });
    const Reply a = one.get(), b = two.get();
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(b.status, 200) << b.body;
    EXPECT_EQ(a.json()["name"], b.json()["name"]);
    EXPECT_EQ(stored().size(), before.size() + 1);
    // The upload that comes second must not leave its temporary file behind.
    for (const auto& name : stored()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(MediaApiTest, AnUploadNeedsTheWindowsProject) {
    // Empty fields stand for a window without a project. Below, the window names a folder that
    // does not exist, which is refused with a message of its own.
    const Reply reply = post("/api/image/upload", {{"data", pic::base64(pic::png(10, 10))}, {"_project", ""}, {"_document", ""}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json().value("error", ""), "Проект документации не открыт");
    const Reply gone = post("/api/image/upload", {{"data", pic::base64(pic::png(10, 10))}}, temp / "nowhere");
    EXPECT_EQ(gone.status, 400);
    EXPECT_EQ(gone.json().value("error", ""), "Проект этого окна больше не открыть");
}

TEST_F(MediaApiTest, ReplacingAPictureEverywhereChangesTheOpenDocumentsPages) {
    write(page("start", "about"), "---\ntitle: О продукте\n---\n\n![a](img/0123456789.webp) и ![b](img/0123456789.webp)\n");
    write(page("install", "setup"), "---\ntitle: Установка\n---\n\n![a](img/0123456789.webp)\n");
    // A page of another document in the same project that uses the same picture. It must come
    // through unchanged, because the replacement covers only the window's own document.
    const fs::path other = root / "documents" / "admin" / "content" / "basics" / "users.md";
    write(other, "---\ntitle: Пользователи\n---\n\n![a](img/0123456789.webp)\n");
    const Reply reply = post("/api/image/replace", {{"old", "0123456789.webp"}, {"new", "abcdef0123.webp"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Pages are counted, not uses: the picture stands in three places on two pages.
    EXPECT_EQ(reply.json()["pages"], 2);
    Json rewritten = reply.json()["rewritten"];
    for (auto& entry : rewritten) {
        const std::string digest = entry["digest"];
        // The digest describes the file as it is on the disk after the change, so the editor can
        // tell the new text from the one it holds. It is taken out of the entry so that the rest
        // can be compared with a constant.
        EXPECT_EQ(digest, pic::sha1_hex(read(page(entry["section"], entry["slug"]))));
        entry.erase("digest");
    }
    EXPECT_EQ(rewritten, Json::parse(R"~([{"section":"install","slug":"setup"},{"section":"start","slug":"about"}])~"));
    EXPECT_EQ(read(page("start", "about")), "---\ntitle: О продукте\n---\n\n![a](img/abcdef0123.webp) и ![b](img/abcdef0123.webp)\n");
    // Two uses on one page are replaced in a single write, which leaves one earlier version and
    // not two.
    EXPECT_EQ(versions("start", "about").size(), 1u);
    EXPECT_EQ(versions("install", "setup").size(), 1u);
    EXPECT_TRUE(versions("start", "intro").empty());
    EXPECT_NE(read(other).find("0123456789.webp"), std::string::npos);  // other documents keep theirs
    // Each pair has one bad name, on either side: too short and not WebP, a path out of the
    // folder, capital letters, another extension, nothing at all. Only names of the form the
    // upload gives its WebP files are accepted here.
    for (const auto& [old_name, new_name] : std::vector<std::pair<std::string, std::string>>{
             {"abc.png", "abcdef0123.webp"}, {"0123456789.webp", "../x.webp"}, {"ABCDEF0123.webp", "abcdef0123.webp"},
             {"0123456789.jpg", "abcdef0123.webp"}, {"", "abcdef0123.webp"}}) {
        SCOPED_TRACE(old_name + " → " + new_name);
        const Reply refused = post("/api/image/replace", {{"old", old_name}, {"new", new_name}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.json().value("error", ""), "Плохое имя файла");
    }
}

}  // namespace
}  // namespace zabrel::testing
