#pragma once

// An ELF file held in memory (never mapped, so a file truncated while it is
// read cannot end the program) and opened with libelf: ELF32 and ELF64 in
// either byte order. Sections compressed with zstd, which this libelf does
// not read, can be decompressed into a copy of the image.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <libelf.h>

namespace narvo {

// libelf's text for its last error.
std::string libelf_error();

class ElfImage {
public:
    // The reader's description of the fault when the bytes are not an ELF
    // file it accepts (identification class 1 or 2, data 1 or 2, version 1).
    static std::expected<ElfImage, std::string> open(std::string bytes);

    ElfImage(ElfImage&& other) noexcept;
    ElfImage& operator=(ElfImage&&) = delete;
    ElfImage(const ElfImage&) = delete;
    ~ElfImage();

    [[nodiscard]] Elf* elf() const noexcept { return elf_; }
    [[nodiscard]] std::string_view bytes() const noexcept { return *bytes_; }

    // A copy of the image whose zstd-compressed sections hold their
    // decompressed bytes (SHF_COMPRESSED cleared); none when it has none or
    // one cannot be decompressed.
    [[nodiscard]] std::optional<ElfImage> with_zstd_sections_decompressed() const;

private:
    ElfImage(std::unique_ptr<std::string> bytes, Elf* elf) : bytes_(std::move(bytes)), elf_(elf) {}

    std::unique_ptr<std::string> bytes_;  // libelf reads from these bytes in place
    Elf* elf_ = nullptr;
};

// The section's name, or empty.
std::string_view elf_section_name(Elf* elf, Elf_Scn* section);

}  // namespace narvo
