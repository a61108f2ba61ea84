// The request intake through a real CGI process (webcgi_echo: real intake, echo routes).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/harness/cgi_runner.h"

using namespace nvrtest;

namespace {

// Header expected before the body of each text answer.
const std::string kTextHeader = "Content-type: text/plain\r\n\r\n";

// Runs the webcgi_echo binary against `root`, so each call is a separate process that gets the
// request through the CGI environment and input.
process_outcome echo(const temp_root& root, const cgi_call& call) {
    return run_cgi(root, call, "webcgi_echo");
}

// Returns the text between "arg=[" and the first "]\n", or a marker when the process wrote no
// answer.
std::string arg_of(const process_outcome& outcome) {
    std::string body = split_answer(outcome.out).body;
    size_t start = body.find("arg=[");
    size_t end = body.find("]\n");
    if (start == std::string::npos || end == std::string::npos) return "<no answer>";
    return body.substr(start + 5, end - start - 5);
}

// Sorted /tmp names, so a test can compare the exact set of files left behind, temporary ones
// included.
std::vector<std::string> tmp_files(const temp_root& root) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root.host("/tmp"))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The default boundary "XyZ" matches the one file_part and the other bodies use.
cgi_call multipart(const std::string& path, const std::string& query, const std::string& body,
                   const std::string& boundary = "XyZ") {
    cgi_call call;
    call.method = "POST";
    call.path = path;
    call.query = query;
    call.content_type = "multipart/form-data; boundary=" + boundary;
    call.body = body;
    return call;
}

// One part named "file" carrying a client file name, the shape the upload routes look for.
std::string file_part(const std::string& file_name, const std::string& content) {
    return multipart_body(
        "XyZ", {{"Content-Disposition: form-data; name=\"file\"; filename=\"" + file_name + "\"",
                 content}});
}

// Binary mode keeps the fixture's CRLF line ends, which the multipart format needs.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(NVR_SOURCE_DIR) + "/tests/frame/fixtures/" + name,
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The query is cut to 255 bytes before decoding, so 253 'b's plus "%22" keep only "%2" and no
// quote appears; 300 'a's become 255.
TEST(IntakeGet, DecodesOnlyQuoteEscapesAndCutsTheQuery) {
    temp_root root;
    struct {
        std::string query, argument;
    } const cases[] = {
        {"{%22id%22:1}", "{\"id\":1}"},
        {"%41%2%22%2222", "%41%2\"\"22"},
        {std::string(300, 'a'), std::string(255, 'a')},
        {std::string(253, 'b') + "%22", std::string(253, 'b') + "%2"},  // cut before decoding
        {"", ""},
    };
    for (const auto& c : cases) {
        cgi_call call;
        call.path = "/2001";
        call.query = c.query;
        process_outcome outcome = echo(root, call);
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(split_answer(outcome.out).header, kTextHeader);
        EXPECT_EQ(arg_of(outcome), c.argument) << c.query;
    }
}

// Content types match regardless of case and parameters, and the body reaches the handler
// undecoded, with %22 and %20 kept.
TEST(IntakePostText, TakesTheBodyAsReceivedForBothTextTypes) {
    temp_root root;
    for (const char* type :
         {"application/json; charset=UTF-8", "Application/JSON",
          "application/x-www-form-urlencoded", "APPLICATION/X-WWW-FORM-URLENCODED"}) {
        cgi_call call;
        call.method = "POST";
        call.path = "/json";
        call.content_type = type;
        call.body = "{\"a\":\"%22x%20\"}";
        EXPECT_EQ(arg_of(echo(root, call)), call.body) << type;
    }
}

// From 200 lines only the first 128 arrive; a single 40000-byte line is cut to 30719 bytes.
TEST(IntakePostText, KeepsAtMost128LinesAnd30719Bytes) {
    temp_root root;
    cgi_call call;
    call.method = "POST";
    call.path = "/json";
    call.content_type = "application/json";
    std::string first128;
    for (int i = 0; i < 200; ++i) {
        std::string line = "line" + std::to_string(i) + "\n";
        call.body += line;
        if (i < 128) first128 += line;
    }
    EXPECT_EQ(arg_of(echo(root, call)), first128);

    call.body = std::string(40000, 'x');
    EXPECT_EQ(arg_of(echo(root, call)), std::string(30719, 'x'));
}

// Each refusal exits with status 0 and writes nothing: an unsupported method or content type, an
// unknown route, and paths that differ only by a trailing blank or by letter case.
TEST(IntakeRefusals, WriteNothing) {
    temp_root root;
    struct {
        const char* what;
        cgi_call call;
    } cases[] = {
        {"HEAD", {.method = "HEAD", .path = "/2001"}},
        {"PUT",
         {.method = "PUT", .path = "/json", .content_type = "application/json", .body = "{}"}},
        {"text/plain POST",
         {.method = "POST", .path = "/json", .content_type = "text/plain", .body = "{}"}},
        {"no route", {.path = "/2999"}},
        {"trailing blank", {.path = "/2001 "}},
        {"letter case", {.path = "/JSON"}},
        {"empty path", {.path = ""}},
    };
    for (auto& c : cases) {
        process_outcome outcome = echo(root, c.call);
        EXPECT_EQ(outcome.exit_status, 0) << c.what;
        EXPECT_EQ(outcome.out, "") << c.what;
    }
}

// The argument is the moved file's path, then " & " and the text after "param:" up to the first
// '&', so "param:abc&x=1" gives "abc"; size 7 is the length of "payload", seen while the handler
// ran.
TEST(IntakeMultipart, OrdinaryRouteMovesTheUploadToItsBaseNameInTmp) {
    temp_root root;
    process_outcome outcome = echo(
        root, multipart("/1008", "param:abc&x=1", file_part("C:\\Users\\me\\clip.bin", "payload")));
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(arg_of(outcome), "/tmp/clip.bin & abc");
    EXPECT_NE(outcome.out.find("file /tmp/clip.bin size=7"), std::string::npos) << outcome.out;
    // The handler owns the moved file; nothing else is left behind.
    EXPECT_EQ(root.read("/tmp/clip.bin"), "payload");
    EXPECT_EQ(tmp_files(root), std::vector<std::string>{"clip.bin"});
}

// Without "param:", /1008 passes only the path. /1019 and /oem pass a /tmp/cgic temporary path,
// and /6082 passes "temp & " with the whole query; none of those three leaves a file in /tmp.
TEST(IntakeMultipart, ArgumentFormsByRoute) {
    struct {
        const char* path;
        const char* query;
        const char* file_name;
        std::string argument_prefix;
        bool file_kept;
    } const cases[] = {
        {"/1008", "x=1", "a/b/c.txt", "/tmp/c.txt", true},
        {"/1008",
         "param:"
         "0123456789",
         "c.txt", "/tmp/c.txt & 0123456789", true},
        {"/1019", "q=1", "c.txt", "/tmp/cgic", false},
        {"/oem", "q=2", "c.txt", "/tmp/cgic", false},
        {"/6082", "q=3", "c.txt", "temp & q=3", false},
    };
    for (const auto& c : cases) {
        temp_root root;
        process_outcome outcome =
            echo(root, multipart(c.path, c.query, file_part(c.file_name, "data")));
        std::string argument = arg_of(outcome);
        EXPECT_EQ(argument.rfind(c.argument_prefix, 0), 0u) << c.path << ": " << argument;
        EXPECT_EQ(tmp_files(root).size(), c.file_kept ? 1u : 0u) << c.path;
    }
}

// The temporary path is 15 characters, as long as "/tmp/cgicXXXXXX", and is followed by " & " and
// the whole query. The echo sees the 5-byte file during the handler, yet /tmp is empty afterwards.
TEST(IntakeMultipart, TempFileUploadsEndWithTheQueryAndExistWhileTheHandlerRuns) {
    temp_root root;
    process_outcome outcome = echo(root, multipart("/1019", "a=b", file_part("fw.bin", "12345")));
    std::string argument = arg_of(outcome);
    ASSERT_EQ(argument.size(), std::string("/tmp/cgicXXXXXX & a=b").size()) << argument;
    EXPECT_EQ(argument.substr(15), " & a=b");
    EXPECT_NE(outcome.out.find("file " + argument.substr(0, 15) + " size=5"), std::string::npos);
    EXPECT_TRUE(tmp_files(root).empty());
}

// /1010 answers with "temp & " and the query without reading the body.
TEST(IntakeMultipart, PrestoredUploadDoesNotReadTheBody) {
    temp_root root;
    // A body that would fail to parse: /1010 never looks at it.
    cgi_call call = multipart("/1010", "k=v",
                              "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; "
                              "filename=\"x\"\r\n\r\ncut off");
    process_outcome outcome = echo(root, call);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(arg_of(outcome), "temp & k=v");
    EXPECT_TRUE(tmp_files(root).empty());
}

// The part must be named exactly "file", in lower case, and carry a filename; a 128-character name
// is refused while 127 characters is accepted below. Each refusal writes nothing and leaves no
// file.
TEST(IntakeMultipart, NoHandlerWithoutAUsableFilePart) {
    const std::string long_name(128, 'n');
    struct {
        const char* what;
        std::string body;
    } const cases[] = {
        {"no file part",
         multipart_body("XyZ",
                        {{"Content-Disposition: form-data; name=\"other\"; filename=\"a\"", "x"}})},
        {"name case",
         multipart_body("XyZ",
                        {{"Content-Disposition: form-data; name=\"File\"; filename=\"a\"", "x"}})},
        {"plain field",
         multipart_body("XyZ", {{"Content-Disposition: form-data; name=\"file\"", "x"}})},
        {"128-character name", file_part(long_name, "x")},
        {"ends in a separator", file_part("dir\\", "x")},
        {"dot", file_part("a/.", "x")},
        {"dot dot", file_part("..", "x")},
    };
    for (const auto& c : cases) {
        temp_root root;
        process_outcome outcome = echo(root, multipart("/1008", "", c.body));
        EXPECT_EQ(outcome.exit_status, 0) << c.what;
        EXPECT_EQ(outcome.out, "") << c.what;
        EXPECT_TRUE(tmp_files(root).empty()) << c.what;
    }
    temp_root root;
    EXPECT_EQ(arg_of(echo(root, multipart("/1008", "", file_part(std::string(127, 'n'), "x")))),
              "/tmp/" + std::string(127, 'n'));
}

// A body that ends inside a part, whether the input runs out or Content-Length is shorter, gives
// exit status 255, no output and no file left in /tmp.
TEST(IntakeMultipart, CutOffBodyEndsWithStatus255AndNoOutput) {
    std::string whole = file_part("a.bin", std::string(100000, 'z'));
    struct {
        const char* what;
        std::string body;
        long length;
    } const cases[] = {
        {"input ends inside the part", whole.substr(0, 50000), 50000},
        {"content length ends inside the part", whole, 50000},
        {"headers only",
         "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n", -1},
    };
    for (const auto& c : cases) {
        temp_root root;
        cgi_call call = multipart("/1008", "", c.body);
        if (c.length >= 0) call.content_length = c.length;
        process_outcome outcome = echo(root, call);
        EXPECT_EQ(outcome.exit_status, 255) << c.what;
        EXPECT_EQ(outcome.out, "") << c.what;
        EXPECT_TRUE(tmp_files(root).empty()) << c.what;
    }
}

// The large content is 300000 bytes of (i * 7919) % 251, so it crosses many reads.
TEST(IntakeMultipart, FindsTheDelimiterAfterPartialMatchesAndAcrossReads) {
    // Near-delimiters, a delimiter starting inside a partial one, and a large part that crosses
    // many reads of the body.
    std::string tricky = "a\r\n-b\r\n--c\r\n--Xy\r\n\r\n--XyY\r\n\r\n--X";
    std::string big;
    for (size_t i = 0; i < 300000; ++i) big.push_back(static_cast<char>((i * 7919) % 251));
    // Every 65531 bytes, 7 bytes are replaced by the first six characters of the delimiter, so a
    // partial match can straddle a read boundary; each content, the empty one included, must come
    // back byte for byte.
    for (size_t at = 1000; at + 10 < big.size(); at += 65531)
        big.replace(at, 7, "\r\n--XyZ" + 0, 6);
    for (const std::string& content : {tricky, big, std::string()}) {
        temp_root root;
        process_outcome outcome = echo(root, multipart("/1008", "", file_part("f.bin", content)));
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(root.read("/tmp/f.bin"), content);
    }
}

// Entries keep body order, and the "attachment" part is skipped. Header names and disposition
// words match regardless of case, and an unquoted name keeps its trailing blank ("second "). A
// quoted filename may hold ';', and the Content-Type loses its parameters. File parts have an
// empty value and a temp file, but only the "file" part remains in /tmp.
TEST(IntakeMultipart, FormEntriesKeepOrderFieldsTypesAndSkipOtherDispositions) {
    temp_root root;
    std::string body = multipart_body(
        "XyZ", {
                   {"Content-Disposition: form-data; name=\"first\"", "one"},
                   {"Content-Disposition: attachment; name=\"skipped\"", "ignored"},
                   {"content-disposition:FORM-DATA;name=second ;filename = \"x;y.bin\"\r\n"
                    "Content-Type: image/png; q=1",
                    "PNG"},
                   {"Content-Disposition: form-data; name=\"file\"; filename=\"up.bin\"", "body"},
               });
    process_outcome outcome = echo(root, multipart("/1008", "", body));
    std::string answer = split_answer(outcome.out).body;
    EXPECT_NE(
        answer.find(
            "entry name=[first] file=[] type=[] length=3 value=[one] temp=no\n"
            "entry name=[second ] file=[x;y.bin] type=[image/png] length=3 value=[] temp=yes\n"
            "entry name=[file] file=[up.bin] type=[] length=4 value=[] temp=yes\n"),
        std::string::npos)
        << answer;
    EXPECT_EQ(tmp_files(root), std::vector<std::string>{"up.bin"});
}

// The stored file keeps a line starting with "--" that is not the boundary, along with its CRLF
// line ends.
TEST(IntakeMultipart, BodyFromARealClient) {
    // Captured from `curl -F note=... -F file=@clip.bin;filename=C:\Users\me\clip.bin`.
    temp_root root;
    cgi_call call;
    call.method = "POST";
    call.path = "/1008";
    call.query = "param:abc&x=1";
    call.content_type = read_fixture("curl_upload.content_type");
    call.body = read_fixture("curl_upload.body");
    process_outcome outcome = echo(root, call);
    EXPECT_EQ(arg_of(outcome), "/tmp/clip.bin & abc");
    EXPECT_NE(outcome.out.find("entry name=[note] file=[] type=[] length=11 value=[hello world]"),
              std::string::npos);
    EXPECT_EQ(root.read("/tmp/clip.bin"), "line one\r\n--not a boundary\r\nend\n");
}
