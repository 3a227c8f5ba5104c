#pragma once

// The first stage of A2L reading: one file, with every file it pulls in with
// "/include", becomes one stream of tokens. It decides the encoding (UTF-8,
// UTF-16 with a byte-order mark, else ISO-8859-1), removes comments, resolves
// the escapes of quoted strings and expands includes up to 16 levels deep,
// refusing cycles. Tokens are handed out one at a time, so a read never holds
// more than the files' texts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <set>
#include <string>
#include <vector>

namespace narvo {

// The most bytes one A2L file may hold.
inline constexpr std::uint64_t kA2lFileSizeCap = 1ULL << 30;

struct A2lToken {
    std::string_view text;  // UTF-8; a quoted string's text with its escapes resolved
    bool quoted = false;

    friend bool operator==(const A2lToken&, const A2lToken&) = default;
};

// The texts tokens view: each file's text, the quoted strings whose escapes
// were resolved and the tokens widened to UTF-8 (addresses never move).
using A2lTextStorage = std::vector<std::unique_ptr<std::string>>;

// How the text a tokenizer reads is encoded. ISO-8859-1 text is read as it is
// and only the tokens holding a byte above 0x7F are widened to UTF-8; its
// white space is what the widened text's would be.
enum class A2lTextEncoding : std::uint8_t { Utf8, Latin1 };

// The tokens of one text, in order. The text, the resolved strings and the
// widened tokens are kept in the storage the caller passes.
class A2lTokenizer {
public:
    A2lTokenizer(std::string text, A2lTextStorage& storage, A2lTextEncoding encoding = A2lTextEncoding::Utf8);

    // The next token into `token`: true when there is one, false at the end,
    // or the error of an unterminated string or comment.
    std::expected<bool, std::string> next(A2lToken& token);

    // The error the text after the current token holds, if any (the tokenizer stays where it is).
    [[nodiscard]] std::expected<void, std::string> check_rest() const;

private:
    template <A2lTextEncoding kEncoding>
    std::expected<bool, std::string> next_in(A2lToken& token);
    // ISO-8859-1 text widened to UTF-8 into the storage.
    std::string_view widened(std::string_view text);

    std::string_view text_;
    std::size_t at_ = 0;
    A2lTextStorage* storage_;
    A2lTextEncoding encoding_;
    std::string* widened_ = nullptr;  // the storage's string widened tokens are appended to, within its capacity
};

// The canonical paths of the files of the include chain being read.
using A2lActiveFiles = std::set<std::filesystem::path>;

// The tokens of a file and of every file it includes, in reading order. The
// errors come as a whole read would meet them: a file's own text is checked
// to its end before any file it includes is opened. The texts tokens view
// live as long as the stream.
class A2lTokenStream {
public:
    // Starts at the file at `path`, read at nesting `depth` (the top file at
    // 0); `active` is left as it was once the stream ends or is destroyed.
    // The files' texts go into `storage`.
    A2lTokenStream(std::filesystem::path path, A2lActiveFiles& active, unsigned depth, A2lTextStorage& storage);
    ~A2lTokenStream();
    A2lTokenStream(const A2lTokenStream&) = delete;
    A2lTokenStream& operator=(const A2lTokenStream&) = delete;

    // The next token into `token`: true when there is one, false at the end, or the first error.
    std::expected<bool, std::string> next(A2lToken& token);

private:
    struct File {
        std::filesystem::path path;       // as named
        std::filesystem::path canonical;  // its entry in the active set
        A2lTokenizer tokenizer;
        bool rest_checked = false;  // the text after the current token holds no error
    };

    std::expected<void, std::string> open(const std::filesystem::path& path);
    std::expected<void, std::string> include(File& file);
    void close_all();

    std::filesystem::path first_path_;
    A2lActiveFiles& active_;
    unsigned depth_;
    bool started_ = false;
    std::vector<File> files_;
    A2lTextStorage& storage_;
};

// Every token of a read, with the texts they view.
struct A2lTokenList {
    std::vector<A2lToken> tokens;
    A2lTextStorage storage;
};

// The tokens of the file at `path`, read at nesting `depth` (the top file at 0),
// or the first error; `active` is left as it was.
std::expected<A2lTokenList, std::string> read_a2l_text(const std::filesystem::path& path,
                                                                A2lActiveFiles& active, unsigned depth);

// The text of an A2L file's bytes and its encoding: UTF-8 without its
// byte-order marks, ISO-8859-1 as it is, or UTF-16 decoded to UTF-8; or the
// encoding error.
struct A2lText {
    std::string text;
    A2lTextEncoding encoding = A2lTextEncoding::Utf8;
};
std::expected<A2lText, std::string> read_a2l_encoding(std::string bytes);

// The bytes of an A2L file as UTF-8 text, or the encoding error.
std::expected<std::string, std::string> decode_a2l_bytes(std::string bytes);

// The tokens of a text, which the list keeps, or the first error (no include expanded).
std::expected<A2lTokenList, std::string> split_a2l_tokens(std::string text,
                                                          A2lTextEncoding encoding = A2lTextEncoding::Utf8);

}  // namespace narvo
