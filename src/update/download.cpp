/*
 * Fetches an installer into a temporary folder, hashes the bytes as they are written, and later
 * starts the file. download_installer resolves the address, creates the folder and the file, and
 * lets https_transfer feed a sink that counts, writes and hashes each piece; the file is kept only
 * when the digest matches. spawn_installer_download does this on a thread and sends the result as
 * an event. The VerifiedInstaller it yields is what start_verified_installer takes, which hashes
 * the file again before running it.
 */
#include "update/download.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/crypto_library.hpp"
#include "base/thread_start.hpp"
#include "platform/child_process.hpp"
#include "platform/config_paths.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "update/https_client.hpp"

namespace narvo {
namespace {

constexpr std::string_view kFallbackInstallerName = "Narvo-update-setup.sh";
constexpr std::size_t kMaxNameBytes = 128;
constexpr std::string_view kIntegrityFailure = "Update integrity verification failed. The downloaded installer was deleted.";

// A running digest: add takes the data in pieces of any size, and hex ends it.
class Sha256 {
public:
    // A fresh digest, or why the cryptography library could not be loaded.
    static std::expected<Sha256, std::string> start() {
        const auto crypto = crypto_library();
        if (!crypto) return std::unexpected(crypto.error());
        return Sha256(**crypto);
    }
    void add(std::string_view bytes) { crypto_->digest_update(ctx_.get(), bytes.data(), bytes.size()); }
    // Finalises the context, so call it once and add nothing afterwards. Each byte gives two
    // digits with a leading zero (10 becomes "0a"), so the 32 bytes make 64 characters.
    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        crypto_->digest_final_ex(ctx_.get(), digest.data(), &length);
        std::string out;
        for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
        return out;
    }

private:
    explicit Sha256(const CryptoLibrary& crypto) : crypto_(&crypto), ctx_(crypto.md_ctx_new(), crypto.md_ctx_free) {
        crypto.digest_init_ex(ctx_.get(), crypto.sha256(), nullptr);
    }
    const CryptoLibrary* crypto_;
    // The deleter is a pointer taken from the loaded library, so the context is freed by the
    // library that made it.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// write may take less than it is offered: if 4096 of 16384 bytes are accepted, the loop goes on
// with the remaining 12288. After an error errno is left for the caller's message.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// Removes the downloaded file and its private folder; failures are ignored.
void discard(const std::filesystem::path& file) {
    std::error_code ec;
    // The file goes first, because remove deletes a folder only when it is empty.
    std::filesystem::remove(file, ec);
    std::filesystem::remove(file.parent_path(), ec);
}

}  // namespace

// The base address is expected to end with a slash. "setup.sh" gains "downloads/" in front, while
// "downloads/setup.sh" does not get it twice.
std::string resolve_installer_url(std::string_view base_url, std::string_view location) {
    if (location.starts_with("https://") || location.starts_with("http://")) return std::string(location);
    if (location.starts_with("downloads/")) return fmt::format("{}{}", base_url, location);
    return fmt::format("{}downloads/{}", base_url, location);
}

// Walks through the parts between slashes of either kind and keeps the last useful one: "a/b/My
// App.sh" gives "My App.sh" and then "My_App.sh". Empty parts and "." are passed over, so
// "x/setup.sh/" still gives "setup.sh".
std::string installer_file_name(std::string_view location) {
    std::string last;
    std::size_t start = 0;
    while (start <= location.size()) {
        std::size_t end = location.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = location.size();
        const std::string_view part = location.substr(start, end - start);
        if (!part.empty() && part != ".") last = std::string(part);
        start = end + 1;
    }
    // ".." is kept as the last part until here, so that "a/.." ends in the fallback name and not
    // in "a".
    if (last == "..") last.clear();
    std::string name;
    for (char c : last) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        // Works on bytes, so a letter that takes two bytes in UTF-8 becomes two underscores.
        name += plain ? c : '_';
        if (name.size() == kMaxNameBytes) break;
    }
    while (!name.empty() && name.front() == '.') name.erase(name.begin());
    // A name made only of dots, such as "...", is empty by now.
    return name.empty() ? std::string(kFallbackInstallerName) : name;
}

std::expected<VerifiedInstaller, std::string> download_installer(const UpdateService& service, std::string_view location,
                                                                 std::string_view expected_sha256) {
    const std::string url = resolve_installer_url(service.base_url, location);
    if (!url.starts_with("https://")) {
        return std::unexpected(fmt::format("Failed to request setup file: Plain HTTP is refused: {}", url));
    }
    // Started before anything is created on disk, so a missing cryptography library leaves nothing
    // to clean up.
    auto started = Sha256::start();
    if (!started) return std::unexpected(fmt::format("Failed to request setup file: {}", started.error()));
    Sha256& digest = *started;
    // A private folder of our own: nobody else can place or swap the file.
    std::string pattern = (platform::temp_dir() / "narvo-update-XXXXXX").string();
    // mkdtemp writes the real name over the X characters in pattern and creates the folder with
    // access for this user only; from here on pattern is the folder's path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(fmt::format("Failed to create temp directories: {}", platform::os_error_text(errno)));
    }
    const std::filesystem::path file = std::filesystem::path(pattern) / installer_file_name(location);
    // O_EXCL makes the open fail if the name already exists, O_NOFOLLOW refuses a symbolic link,
    // and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        // Saved first, because the removals in discard can overwrite errno.
        const int error = errno;
        discard(file);
        return std::unexpected(fmt::format("Failed to create local temp file: {}", platform::os_error_text(error)));
    }

    HttpsRequest request;
    request.url = url;
    request.connect_timeout = service.download_connect_timeout;
    request.stall_timeout = service.download_stall_timeout;
    request.extra_ca_file = service.extra_ca_file;
    std::uint64_t received = 0;
    const auto done = https_transfer(request, [&](std::string_view piece) -> std::optional<std::string> {
        received += piece.size();
        // Counted before the write, so the piece that crosses the limit never reaches the disk.
        // The shift by 20 turns bytes into MiB: 209715200 becomes 200.
        if (received > service.max_installer_bytes) {
            return fmt::format("Download read error: the installer is larger than {} MiB.", service.max_installer_bytes >> 20);
        }
        if (!write_all(fd.get(), piece)) {
            return fmt::format("Write error: {}", platform::os_error_text(errno));
        }
        // Reached only when the whole piece was written, so the digest covers the same bytes as
        // the file.
        digest.add(piece);
        return std::nullopt;
    });
    fd.reset();
    if (!done) {
        discard(file);
        switch (done.error().stage) {
            case HttpsFailureStage::Request: return std::unexpected(fmt::format("Failed to request setup file: {}", done.error().message));
            case HttpsFailureStage::Body: return std::unexpected(fmt::format("Download read error: {}", done.error().message));
            // The sink's texts already carry their own beginning, so nothing is put in front.
            case HttpsFailureStage::Sink: return std::unexpected(done.error().message);
        }
    }
    // The digests are compared as text, so the expected one must be in lower case, as
    // judge_update_reply delivers it. The length test turns away an empty or cut-off digest
    // without hashing.
    if (expected_sha256.size() != 64 || digest.hex() != expected_sha256) {
        discard(file);
        return std::unexpected(std::string(kIntegrityFailure));
    }
    return VerifiedInstaller{file.string(), std::string(expected_sha256)};
}

void spawn_installer_download(Sender<UpdateEvent> sender, UpdateService service, std::string location, std::string sha256) {
    // The sender is copied, not moved, so that the failure branch below can still report through
    // it.
    auto thread = start_thread("the update download", [sender, service = std::move(service), location = std::move(location),
                                                        sha256 = std::move(sha256)] {
        auto result = download_installer(service, location, sha256);
        update_event::DownloadFinished finished;
        // The one result field takes either the installer or the error text; the receiver tells
        // them apart by the type held.
        if (result) finished.result = std::move(*result); else finished.result = std::move(result.error());
        (void)sender.send(std::move(finished));
    });
    if (!thread) {
        (void)sender.send(update_event::DownloadFinished{fmt::format("Failed to request setup file: {}", thread.error())});
        return;
    }
    thread->detach();
}

namespace {

std::expected<platform::UniqueFd, std::string> open_regular_file(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(platform::os_error_text(errno));
    struct stat info {};
    // Asks the open descriptor and not the path, so the answer is about the very file that will be
    // read.
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a regular file.", path.string()));
    return fd;
}

// Reads from the descriptor's current position to the end in pieces of 16 KiB, so memory use does
// not grow with the file. The caller keeps ownership of the descriptor, whose position is then at
// the end.
std::expected<std::string, std::string> sha256_of_fd(int fd) {
    auto started = Sha256::start();
    if (!started) return std::unexpected(started.error());
    Sha256& digest = *started;
    std::vector<char> buffer(16384);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(platform::os_error_text(errno));
        if (n == 0) break;
        digest.add(std::string_view(buffer.data(), std::size_t(n)));
    }
    return digest.hex();
}

}  // namespace

std::expected<std::string, std::string> sha256_of_file(const std::filesystem::path& path) {
    auto fd = open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    return sha256_of_fd(fd->get());
}

std::expected<void, std::string> start_verified_installer(const VerifiedInstaller& installer) {
    // Checked again right before the start, through the descriptor that is then made executable.
    auto fd = open_regular_file(installer.path);
    if (!fd) return std::unexpected(fd.error());
    const auto digest = sha256_of_fd(fd->get());
    if (!digest) return std::unexpected(digest.error());
    // Catches a file that was altered between the download and the start, which may lie far apart.
    if (*digest != installer.sha256) return std::unexpected("The installer changed after it was verified.");
    if (::fchmod(fd->get(), 0700) != 0) return std::unexpected(platform::os_error_text(errno));
    const std::vector<std::string> argv = {"/bin/sh", installer.path, "/S"};
    platform::SpawnOptions options;
    // The installer writes to this program's own output streams, so there is no pipe that someone
    // would have to read.
    options.stdout_stream = platform::StdStream::Inherit;
    options.stderr_stream = platform::StdStream::Inherit;
    auto child = platform::spawn_process(argv, options);
    if (!child) return std::unexpected(child.error());
    return {};
}

}  // namespace narvo
