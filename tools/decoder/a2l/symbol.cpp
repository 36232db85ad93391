#include "decoder/a2l/symbol.h"

namespace tamsel::tools::a2l {
namespace {

struct TypeName {
    const char* keyword;
    DataType type;
    std::size_t size;
};
constexpr TypeName kTypes[] = {
    {"UBYTE", DataType::UByte, 1},           {"SBYTE", DataType::SByte, 1},
    {"UWORD", DataType::UWord, 2},           {"SWORD", DataType::SWord, 2},
    {"ULONG", DataType::ULong, 4},           {"SLONG", DataType::SLong, 4},
    {"A_UINT64", DataType::UInt64, 8},       {"A_INT64", DataType::Int64, 8},
    {"FLOAT16_IEEE", DataType::Float16, 2},  {"FLOAT32_IEEE", DataType::Float32, 4},
    {"FLOAT64_IEEE", DataType::Float64, 8},
};

}  // namespace

std::size_t SizeOf(DataType type) { return kTypes[static_cast<int>(type)].size; }

const char* NameOf(DataType type) { return kTypes[static_cast<int>(type)].keyword; }

bool IsFloat(DataType type) {
    return type == DataType::Float16 || type == DataType::Float32 || type == DataType::Float64;
}

bool IsSigned(DataType type) {
    return type == DataType::SByte || type == DataType::SWord || type == DataType::SLong || type == DataType::Int64;
}

std::optional<DataType> DataTypeNamed(std::string_view keyword) {
    for (const TypeName& name : kTypes) {
        if (keyword == name.keyword) return name.type;
    }
    return std::nullopt;
}

std::optional<ByteOrder> ByteOrderNamed(std::string_view keyword) {
    if (keyword == "MSB_LAST" || keyword == "LITTLE_ENDIAN") return ByteOrder::LittleEndian;
    if (keyword == "MSB_FIRST" || keyword == "BIG_ENDIAN") return ByteOrder::BigEndian;
    if (keyword == "MSB_FIRST_MSW_LAST") return ByteOrder::MsbFirstMswLast;
    if (keyword == "MSB_LAST_MSW_FIRST") return ByteOrder::MsbLastMswFirst;
    return std::nullopt;
}

}  // namespace tamsel::tools::a2l
