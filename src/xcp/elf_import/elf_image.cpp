/*
 * Opens an ELF file held in memory through libelf and can build a second image whose
 * zstd-compressed sections are stored plain. Opening checks the identification bytes, hands the
 * buffer to libelf and keeps buffer and handle together, since the handle reads from that buffer.
 * Decompression leaves the open image untouched: it works on a copy of the bytes, appends the
 * plain data, redirects the section headers there and opens the copy by the same path.
 */
#include "xcp/elf_import/elf_image.hpp"

#include <cstring>
#include <vector>

#include <gelf.h>
#include <zstd.h>

namespace narvo {

namespace {

constexpr std::uint32_t kCompressZstd = 2;  // ELFCOMPRESS_ZSTD

// libelf requires elf_version before its other calls; the static runs it once per process.
void start_libelf() {
    static const bool started = elf_version(EV_CURRENT) != EV_NONE;
    (void)started;
}

// Writes into bytes that must already exist in the image. For 0x1234 at width 2, big-endian shifts
// by 8 then 0 and stores 12 34; little-endian stores 34 12.
void put_unsigned(std::string& image, std::size_t at, std::uint64_t value, std::size_t width, bool big_endian) {
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
        image[at + i] = static_cast<char>((value >> shift) & 0xFF);
    }
}

}  // namespace

std::string libelf_error() { return elf_errmsg(-1) ? elf_errmsg(-1) : "unknown libelf error"; }

std::expected<ElfImage, std::string> ElfImage::open(std::string bytes) {
    start_libelf();
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
        return std::unexpected(std::string("the file is not an ELF file"));
    }
    // Unsigned, so that a byte of 200 is reported as 200 and not as a negative number.
    const auto cls = static_cast<unsigned char>(bytes[EI_CLASS]);
    const auto data = static_cast<unsigned char>(bytes[EI_DATA]);
    const auto version = static_cast<unsigned char>(bytes[EI_VERSION]);
    if (cls != ELFCLASS32 && cls != ELFCLASS64) return std::unexpected("unknown ELF class " + std::to_string(cls));
    if (data != ELFDATA2LSB && data != ELFDATA2MSB) return std::unexpected("unknown ELF data encoding " + std::to_string(data));
    if (version != EV_CURRENT) return std::unexpected("unknown ELF version " + std::to_string(version));
    // On the heap because libelf keeps the raw pointer: moving an ElfImage then leaves the
    // characters where they are, which moving a short string would not.
    auto owned = std::make_unique<std::string>(std::move(bytes));
    Elf* elf = elf_memory(owned->data(), owned->size());
    if (elf == nullptr) return std::unexpected(libelf_error());
    if (elf_kind(elf) != ELF_K_ELF) {
        elf_end(elf);
        return std::unexpected(std::string("the file is not an ELF file"));
    }
    GElf_Ehdr header;
    std::size_t sections = 0;
    if (gelf_getehdr(elf, &header) == nullptr || elf_getshdrnum(elf, &sections) != 0) {
        // The message is taken before elf_end, while it still describes the failed call.
        std::string error = libelf_error();
        elf_end(elf);
        return std::unexpected(std::move(error));
    }
    return ElfImage(std::move(owned), elf);
}

// Clearing the source's handle leaves one owner, so elf_end runs once.
ElfImage::ElfImage(ElfImage&& other) noexcept : bytes_(std::move(other.bytes_)), elf_(other.elf_) { other.elf_ = nullptr; }

ElfImage::~ElfImage() {
    if (elf_ != nullptr) elf_end(elf_);
}

// The view points into libelf's string data, so it must not outlive the handle. Any failure gives
// an empty name.
std::string_view elf_section_name(Elf* elf, Elf_Scn* section) {
    std::size_t names = 0;
    GElf_Shdr header;
    if (elf_getshdrstrndx(elf, &names) != 0 || gelf_getshdr(section, &header) == nullptr) return {};
    const char* name = elf_strptr(elf, names, header.sh_name);
    return name != nullptr ? std::string_view(name) : std::string_view{};
}

// No value means either that nothing was zstd-compressed or that a step failed; both look alike to
// the caller.
std::optional<ElfImage> ElfImage::with_zstd_sections_decompressed() const {
    GElf_Ehdr header;
    if (gelf_getehdr(elf_, &header) == nullptr) return std::nullopt;
    const bool is64 = gelf_getclass(elf_) == ELFCLASS64;
    const bool big_endian = header.e_ident[EI_DATA] == ELFDATA2MSB;
    const std::size_t chdr_size = is64 ? sizeof(Elf64_Chdr) : sizeof(Elf32_Chdr);
    std::string image;
    bool any = false;
    for (Elf_Scn* section = elf_nextscn(elf_, nullptr); section != nullptr; section = elf_nextscn(elf_, section)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(section, &shdr) == nullptr || (shdr.sh_flags & SHF_COMPRESSED) == 0 || shdr.sh_type == SHT_NOBITS) {
            continue;
        }
        // Comparing the size with what remains after the offset avoids a sum that could wrap.
        if (shdr.sh_offset > bytes_->size() || shdr.sh_size > bytes_->size() - shdr.sh_offset || shdr.sh_size < chdr_size) {
            return std::nullopt;
        }
        GElf_Chdr chdr;
        if (gelf_getchdr(section, &chdr) == nullptr || chdr.ch_type != kCompressZstd) continue;
        if (!any) image = *bytes_;
        any = true;
        std::vector<char> plain(static_cast<std::size_t>(chdr.ch_size));
        const char* compressed = bytes_->data() + shdr.sh_offset + chdr_size;
        const std::size_t got = ZSTD_decompress(plain.data(), plain.size(), compressed,
                                                static_cast<std::size_t>(shdr.sh_size) - chdr_size);
        if (ZSTD_isError(got) || got != plain.size()) return std::nullopt;
        while (image.size() % 16 != 0) image.push_back('\0');
        // Padding has made this a multiple of 16: a 100-byte image puts the data at 112.
        const std::uint64_t offset = image.size();
        if (!is64 && offset + plain.size() > 0xFFFFFFFFu) return std::nullopt;
        image.append(plain.data(), plain.size());
        const std::size_t index = elf_ndxscn(section);
        const std::size_t entry = static_cast<std::size_t>(header.e_shoff) + index * header.e_shentsize;
        if (is64) {
            // Flags, offset and size sit at 8, 24 and 32 in a 64-bit section header. With the flag
            // left set, readers would expect a compression header before the plain data.
            put_unsigned(image, entry + 8, shdr.sh_flags & ~std::uint64_t{SHF_COMPRESSED}, 8, big_endian);
            put_unsigned(image, entry + 24, offset, 8, big_endian);
            put_unsigned(image, entry + 32, plain.size(), 8, big_endian);
        } else {
            put_unsigned(image, entry + 8, shdr.sh_flags & ~std::uint64_t{SHF_COMPRESSED}, 4, big_endian);
            put_unsigned(image, entry + 16, offset, 4, big_endian);
            put_unsigned(image, entry + 20, plain.size(), 4, big_endian);
        }
    }
    if (!any) return std::nullopt;
    auto opened = open(std::move(image));
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

}  // namespace narvo
