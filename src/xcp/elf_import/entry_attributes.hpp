#pragma once

// The attributes of DWARF entries that a reader wants, read in one pass over
// each entry's bytes. libdw's own reader costs a call and a look at the
// abbreviation for every attribute; here the forms of an abbreviation are
// looked at once (through libdw) and kept, and an entry is then read by them.
// Each wanted attribute comes out as libdw gives it (name, form, value pointer
// and unit), so libdw's form readers take it as it is. The entries of an
// abbreviation with a form whose size is not read here (DW_FORM_indirect or
// an unknown one), or with a wanted attribute whose value sits in the
// abbreviation (DW_FORM_implicit_const), are read by libdw's reader.

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include <elfutils/libdw.h>

namespace narvo {

// The unit whose entries are read: what its header says and where its bytes end.
struct DwarfUnitShape {
    std::uint16_t version = 0;
    std::uint8_t address_size = 0;
    std::uint8_t offset_size = 0;
    bool big_endian = false;
    const unsigned char* end = nullptr;  // one past the unit's last byte
};

class EntryAttributeReader {
public:
    using Visit = int (*)(Dwarf_Attribute*, void*);

    // A reader of the attributes of these names.
    explicit EntryAttributeReader(std::vector<unsigned> wanted) : wanted_(std::move(wanted)) {}

    // Calls `visit` with each wanted attribute of `die` (an entry of `unit`
    // whose abbreviation libdw has looked up, as dwarf_tag does) in order, as
    // dwarf_getattrs does: until `visit` returns other than DWARF_CB_OK, or
    // up to the attribute whose value runs past the unit.
    void read(Dwarf_Die* die, const DwarfUnitShape& unit, Visit visit, void* arg);

private:
    struct Attribute {
        unsigned name;
        unsigned form;
        bool wanted;
    };
    // The attributes of an abbreviation, in order; not to be read here when
    // one has a form that is not read here.
    struct Plan {
        std::vector<Attribute> attributes;
        bool readable = false;
    };

    const Plan& plan_of(Dwarf_Abbrev* abbreviation);

    std::vector<unsigned> wanted_;
    std::unordered_map<const Dwarf_Abbrev*, Plan> plans_;
    const Dwarf_Abbrev* last_abbreviation_ = nullptr;
    const Plan* last_plan_ = nullptr;
};

}  // namespace narvo
