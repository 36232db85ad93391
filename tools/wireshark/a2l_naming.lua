-- Names and physical values from an A2L read by a2l_reader, by the rules of
-- the monitor's decoder (tools/decoder/a2l/ and a2l_naming.cpp, described in
-- docs/daq.md): the symbols by address, the name of an address
-- ("name+offset"), a range of memory split into the signals of the symbols
-- inside it, and each symbol's value in its datatype, byte order, BIT_MASK
-- and COMPU_METHOD.
--
-- A number is { kind = "unsigned" | "signed" | "real", low, high, real }: an
-- integer as the two 32-bit halves of its 64 bits (exact at any size), a
-- real one as a Lua number; `real` is the number as a Lua number for all.
--
-- Spliced into tamsel.lua by the build, as the body of a function.

local MOST_ELEMENT_SIGNALS = 256
local TWO32 = 2 ^ 32

-- Integers ------------------------------------------------------------------------

local function unsigned_number(low, high)
    return { kind = "unsigned", low = low, high = high, real = high * TWO32 + low }
end

local function signed_number(low, high)
    local real = high >= 2 ^ 31 and ((high - TWO32) * TWO32 + low) or (high * TWO32 + low)
    return { kind = "signed", low = low, high = high, real = real }
end

local function real_number(value)
    return { kind = "real", real = value }
end

-- The decimal digits of high * 2^32 + low, exactly.
local function u64_text(low, high)
    if high < 2 ^ 21 then return string.format("%.0f", high * TWO32 + low) end
    local digits = {}
    while high > 0 or low > 0 do
        -- Divided by 10^5 in halves: the remainder times 2^32 stays below 2^53.
        local q_high = math.floor(high / 1e5)
        local rest = (high - q_high * 1e5) * TWO32 + low
        local q_low = math.floor(rest / 1e5)
        local digit_group = rest - q_low * 1e5
        high, low = q_high, q_low
        if low >= TWO32 then
            high = high + math.floor(low / TWO32)
            low = low % TWO32
        end
        table.insert(digits, 1, string.format((high > 0 or low > 0) and "%05d" or "%d", digit_group))
    end
    return #digits > 0 and table.concat(digits) or "0"
end

local function negated(low, high)
    local new_low = (TWO32 - low) % TWO32
    local new_high = (TWO32 - 1 - high + (low == 0 and 1 or 0)) % TWO32
    return new_low, new_high
end

-- A real number as the monitor writes it: the shortest decimal that reads
-- back as the same number, in fixed notation from 1e-4 to below 1e16.
local function real_text(value)
    if value ~= value or value == math.huge or value == -math.huge then return nil end
    if value == 0 then return (1 / value < 0) and "-0" or "0" end
    local shortest
    for precision = 1, 17 do
        shortest = string.format("%." .. (precision - 1) .. "e", value)
        if tonumber(shortest) == value then break end
    end
    local sign, first, rest, exponent = shortest:match("^(-?)(%d)%.?(%d*)e([-+]%d+)$")
    local digits, e = first .. rest, tonumber(exponent)
    if e >= -4 and e < 16 then
        if e < 0 then return sign .. "0." .. string.rep("0", -e - 1) .. digits end
        if #digits <= e + 1 then return sign .. digits .. string.rep("0", e + 1 - #digits) end
        return sign .. digits:sub(1, e + 1) .. "." .. digits:sub(e + 2)
    end
    local mantissa = #digits > 1 and (first .. "." .. rest) or first
    return string.format("%s%se%s%02d", sign, mantissa, e < 0 and "-" or "+", math.abs(e))
end

local function number_text(number)
    if number.kind == "real" then return real_text(number.real) end
    if number.kind == "signed" and number.high >= 2 ^ 31 then
        return "-" .. u64_text(negated(number.low, number.high))
    end
    return u64_text(number.low, number.high)
end

-- Bits of 32-bit halves, by arithmetic: Lua 5.2 has no integer operators.
local function band32(a, b)
    local result, bit = 0, 1
    while a > 0 and b > 0 do
        if a % 2 == 1 and b % 2 == 1 then result = result + bit end
        a, b, bit = math.floor(a / 2), math.floor(b / 2), bit * 2
    end
    return result
end

local function lowest_bit(low, high)
    for bit = 0, 63 do
        local half = bit < 32 and low or high
        if math.floor(half / 2 ^ (bit % 32)) % 2 == 1 then return bit end
    end
    return 64
end

local function highest_bit(low, high)
    for bit = 63, 0, -1 do
        local half = bit < 32 and low or high
        if math.floor(half / 2 ^ (bit % 32)) % 2 == 1 then return bit end
    end
    return 0
end

local function shifted_right(low, high, shift)
    if shift >= 32 then return math.floor(high / 2 ^ (shift - 32)), 0 end
    if shift == 0 then return low, high end
    return math.floor(low / 2 ^ shift) + (high % 2 ^ shift) * 2 ^ (32 - shift), math.floor(high / 2 ^ shift)
end

-- The lowest `width` bits, with bit width-1 as the sign, as 64 bits.
local function sign_extended(low, high, width)
    if width >= 64 then return low, high end
    if width <= 32 then
        low, high = low % 2 ^ width, 0
        if low >= 2 ^ (width - 1) then low, high = low + (TWO32 - 2 ^ width), TWO32 - 1 end
        return low, high
    end
    high = high % 2 ^ (width - 32)
    if high >= 2 ^ (width - 33) then high = high + (TWO32 - 2 ^ (width - 32)) end
    return low, high
end

-- Reading values ----------------------------------------------------------------------

-- The weight (a byte position, 0 least significant) of the k-th byte (from
-- 0) in memory of an n-byte value.
local function significance(k, n, order)
    if order == "little" then return k end
    if order == "big" then return n - 1 - k end
    if n < 2 then return k end
    if order == "msb_first_msw_last" then return 2 * math.floor(k / 2) + (1 - k % 2) end
    return 2 * (math.floor(n / 2) - 1 - math.floor(k / 2)) + k % 2
end

-- n bytes (1 to 8) of s from `at` (from 0) as two 32-bit halves.
local function bits_of(s, at, n, order)
    local low, high = 0, 0
    for k = 0, n - 1 do
        local weight = significance(k, n, order)
        local b = s:byte(at + k + 1) or 0
        if weight < 4 then low = low + b * 2 ^ (8 * weight) else high = high + b * 2 ^ (8 * (weight - 4)) end
    end
    return low, high
end

local function float_of(low, high, size)
    local sign, exponent, fraction, bias, fraction_bits, top
    if size == 2 then
        sign, exponent, fraction, bias, fraction_bits, top = math.floor(low / 32768), math.floor(low / 1024) % 32,
            low % 1024, 15, 10, 31
    elseif size == 4 then
        sign, exponent, fraction, bias, fraction_bits, top = math.floor(low / 2 ^ 31), math.floor(low / 2 ^ 23) % 256,
            low % 2 ^ 23, 127, 23, 255
    else
        sign, exponent, fraction, bias, fraction_bits, top = math.floor(high / 2 ^ 31),
            math.floor(high / 2 ^ 20) % 2048, (high % 2 ^ 20) * TWO32 + low, 1023, 52, 2047
    end
    local magnitude
    if exponent == 0 then
        magnitude = fraction * 2 ^ (1 - bias - fraction_bits)
    elseif exponent == top then
        magnitude = fraction == 0 and math.huge or 0 / 0
    else
        magnitude = (1 + fraction / 2 ^ fraction_bits) * 2 ^ (exponent - bias)
    end
    return sign == 1 and -magnitude or magnitude
end

local function raw_number(datatype, s, at, order)
    local low, high = bits_of(s, at, datatype.size, order)
    if datatype.float then return real_number(float_of(low, high, datatype.size)) end
    if datatype.signed then return signed_number(sign_extended(low, high, 8 * datatype.size)) end
    return unsigned_number(low, high)
end

local function masked(datatype, number, mask)
    if datatype.float then return number end
    local width = 8 * datatype.size
    local mask_low, mask_high = mask % TWO32, math.floor(mask / TWO32) % TWO32
    if width < 64 then
        mask_high = 0
        if width < 32 then mask_low = mask_low % 2 ^ width end
    end
    -- A signed number's bits within its type.
    local low, high = number.low, number.high
    if width <= 32 then
        high = 0
        if width < 32 then low = low % 2 ^ width end
    end
    if mask_low == 0 and mask_high == 0 then
        return datatype.signed and signed_number(0, 0) or unsigned_number(0, 0)
    end
    local shift = lowest_bit(mask_low, mask_high)
    local field_low, field_high = shifted_right(band32(low, mask_low), band32(high, mask_high), shift)
    if not datatype.signed then return unsigned_number(field_low, field_high) end
    return signed_number(sign_extended(field_low, field_high, highest_bit(mask_low, mask_high) - shift + 1))
end

-- RAT_FUNC: raw = (a p^2 + b p + c) / (d p^2 + e p + f), solved for p.
local function rational(k, x, lower, upper)
    local qa, qb, qc = k[1] - x * k[4], k[2] - x * k[5], k[3] - x * k[6]
    if qa == 0 then
        if qb == 0 then return nil end
        return -qc / qb
    end
    local discriminant = qb * qb - 4 * qa * qc
    if discriminant < 0 then return nil end
    local root = math.sqrt(discriminant)
    local p1, p2 = (-qb + root) / (2 * qa), (-qb - root) / (2 * qa)
    local in1, in2 = p1 >= lower and p1 <= upper, p2 >= lower and p2 <= upper
    if in1 ~= in2 then return in1 and p1 or p2 end
    return math.max(p1, p2)
end

local function from_table(conversion, x)
    local points = conversion.points
    if #points == 0 or x ~= x then return conversion.default_physical end
    if x < points[1].raw then return conversion.default_physical or points[1].physical end
    if x > points[#points].raw then return conversion.default_physical or points[#points].physical end
    local above = #points + 1  -- the first point above x
    local low, high = 1, #points
    while low <= high do
        local mid = math.floor((low + high) / 2)
        if points[mid].raw > x then above, high = mid, mid - 1 else low = mid + 1 end
    end
    if above == #points + 1 then return points[#points].physical end
    local below = points[above - 1]
    if below.raw == x then
        for i = 1, above - 1 do  -- the first of the points at x
            if points[i].raw == x then return points[i].physical end
        end
    end
    local next_point = points[above]
    if conversion.kind == "interpolated" then
        if next_point.raw == below.raw then return below.physical end
        return below.physical + (x - below.raw) * (next_point.physical - below.physical) / (next_point.raw - below.raw)
    end
    return (x - below.raw <= next_point.raw - x) and below.physical or next_point.physical
end

local function verbal_text(conversion, number)
    local x = number.real
    if conversion.kind == "verbal" then
        for _, verb in ipairs(conversion.verbs) do  -- sorted: the first of equal ones
            if verb.raw == x then return verb.text end
            if verb.raw > x then break end
        end
    else
        -- An integer lies in a range up to its highest value; a real number
        -- up to, not including, it.
        local integer = number.kind ~= "real"
        for _, range in ipairs(conversion.ranges) do
            if x >= range.lowest and (integer and x <= range.highest or x < range.highest) then return range.text end
        end
    end
    return conversion.default_text
end

-- The physical number (nil: none) and text of a raw number.
local function convert(conversion, lower, upper, number)
    if conversion == nil or conversion.kind == "identical" or conversion.kind == "unsupported" then
        return number, nil
    end
    local x = number.real
    if conversion.kind == "linear" then return real_number(conversion.k[1] * x + conversion.k[2]), nil end
    if conversion.kind == "rational" then
        local p = rational(conversion.k, x, lower, upper)
        return p and real_number(p), nil
    end
    if conversion.kind == "interpolated" or conversion.kind == "stepped" then
        local p = from_table(conversion, x)
        return p and real_number(p), nil
    end
    return number, verbal_text(conversion, number)
end

-- The symbols by address ------------------------------------------------------------

-- At one start, the order a split prefers: a MEASUREMENT before what is
-- calibrated, the larger before the smaller, the whole value before its bit
-- fields, then by name.
local function split_prefers(a, b)
    local ka, kb = a.kind == "measurement" and 0 or 1, b.kind == "measurement" and 0 or 1
    if ka ~= kb then return ka < kb end
    if a.size ~= b.size then return a.size > b.size end
    local ma, mb = a.bit_mask and 1 or 0, b.bit_mask and 1 or 0
    if ma ~= mb then return ma < mb end
    return a.name < b.name
end

local function build_index(model)
    local entries = {}
    for _, symbol in ipairs(model.symbols) do
        if symbol.has_address and symbol.size > 0 then
            entries[#entries + 1] = { extension = symbol.extension, start = symbol.address,
                                      stop = symbol.address + symbol.size, symbol = symbol }
        end
    end
    table.sort(entries, function(a, b)
        if a.extension ~= b.extension then return a.extension < b.extension end
        if a.start ~= b.start then return a.start < b.start end
        return split_prefers(a.symbol, b.symbol)
    end)
    -- For each entry, the nearest one before it (of its extension) that ends
    -- after it does: what holds an address is found by stepping over blocks
    -- of small symbols at once.
    local open = {}
    for i, entry in ipairs(entries) do
        if i > 1 and entries[i - 1].extension ~= entry.extension then open = {} end
        while #open > 0 and entries[open[#open]].stop <= entry.stop do open[#open] = nil end
        entry.reaches = open[#open]
        open[#open + 1] = i
    end
    model.entries = entries
end

local function before(entry, extension, address)
    return entry.extension < extension or (entry.extension == extension and entry.start < address)
end

-- The first entry at (extension, address) or after it.
local function lower_bound(entries, extension, address)
    local low, high = 1, #entries
    while low <= high do
        local mid = math.floor((low + high) / 2)
        if before(entries[mid], extension, address) then low = mid + 1 else high = mid - 1 end
    end
    return low
end

-- The symbol that holds the address and starts last; at one start, a
-- measurement before a characteristic, then the smaller. And the offset.
local function containing(model, extension, address)
    local entries = model.entries
    local after = lower_bound(entries, extension, address + 1)  -- past the entries starting at or before it
    local j = after - 1
    if j < 1 or entries[j].extension ~= extension then return nil end
    while entries[j].stop <= address do
        j = entries[j].reaches
        if not j then return nil end
    end
    local best = entries[j]
    local function key_less_or_equal(a, b)
        local ka, kb = a.symbol.kind == "measurement" and 0 or 1, b.symbol.kind == "measurement" and 0 or 1
        if ka ~= kb then return ka < kb end
        if a.stop ~= b.stop then return a.stop < b.stop end
        local ma, mb = a.symbol.bit_mask and 1 or 0, b.symbol.bit_mask and 1 or 0
        return ma <= mb
    end
    for k = j - 1, 1, -1 do
        local entry = entries[k]
        if entry.extension ~= extension or entry.start ~= best.start then break end
        if entry.stop > address and key_less_or_equal(entry, best) then best = entry end
    end
    return best.symbol, address - best.start
end

-- The range as pieces in address order: { symbol, address, size }, a piece
-- per symbol wholly inside and one without a symbol per run of bytes
-- between them. Where symbols overlap, the one that starts first wins; the
-- measurements with a BIT_MASK of exactly the winner's bytes show beside it.
local function split(model, extension, address, size)
    local entries, pieces = model.entries, {}
    local stop = address + size
    local covered = address
    local i = lower_bound(entries, extension, address)
    while i <= #entries and entries[i].extension == extension and entries[i].start < stop do
        local entry = entries[i]
        if entry.start >= covered and entry.stop <= stop then
            if entry.start > covered then pieces[#pieces + 1] = { address = covered, size = entry.start - covered } end
            pieces[#pieces + 1] = { symbol = entry.symbol, address = entry.start, size = entry.stop - entry.start }
            local k = i + 1
            while k <= #entries and entries[k].extension == extension and entries[k].start == entry.start do
                local other = entries[k].symbol
                if entries[k].stop == entry.stop and other.kind == "measurement" and other.bit_mask then
                    pieces[#pieces + 1] = { symbol = other, address = entry.start, size = entry.stop - entry.start }
                end
                k = k + 1
            end
            covered = entry.stop
        end
        i = i + 1
    end
    if covered < stop then pieces[#pieces + 1] = { address = covered, size = stop - covered } end
    return pieces
end

-- Signals ---------------------------------------------------------------------------

local function unit_of(symbol)
    return symbol.unit ~= "" and symbol.unit or nil
end

-- Bytes that no symbol covers: an unsigned value in the slave's order, as
-- without an A2L.
local function unnamed_number(s, at, size, order)
    if size < 1 or size > 8 then return nil end
    return unsigned_number(bits_of(s, at, size, order == "big" and "big" or "little"))
end

-- The signals of one piece of memory, appended to `signals`. offset: where
-- its bytes start in the packet (from 0); reached: whether the packet holds
-- them.
local function add_piece(signals, s, piece, extension, offset, reached, order)
    local function add(address, size, at)
        local signal = { address = address, extension = extension, size = size, offset = at,
                         length = reached and size or 0 }
        signals[#signals + 1] = signal
        return signal
    end
    local symbol = piece.symbol
    if not symbol then
        local signal = add(piece.address, piece.size, offset)
        if reached then signal.number = unnamed_number(s, offset, piece.size, order) end
        return
    end
    local read = reached and symbol.readable and #s - offset >= symbol.size
    local element_size = symbol.datatype.size
    local elements = read and symbol.shape ~= "ascii" and symbol.elements or 0
    if elements <= 1 or elements > MOST_ELEMENT_SIGNALS then
        local signal = add(piece.address, piece.size, offset)
        signal.name, signal.unit, signal.symbol_name = symbol.name, unit_of(symbol), symbol.name
        if not read then return end
        if symbol.shape == "ascii" then
            local characters = s:sub(offset + 1, offset + symbol.elements * element_size)
            local zero = characters:find("\0", 1, true)
            signal.text = zero and characters:sub(1, zero - 1) or characters
        elseif elements == 1 then
            local number = raw_number(symbol.datatype, s, offset, symbol.byte_order or order)
            if symbol.bit_mask then number = masked(symbol.datatype, number, symbol.bit_mask) end
            signal.number, signal.text = convert(symbol.conversion, symbol.lower, symbol.upper, number)
        end
        return
    end
    -- An array: a signal per element, name[i].
    for i = 0, elements - 1 do
        local at = offset + i * element_size
        local signal = add(piece.address + i * element_size, element_size, at)
        signal.name, signal.unit, signal.symbol_name = symbol.name .. "[" .. i .. "]", unit_of(symbol), symbol.name
        local number = raw_number(symbol.datatype, s, at, symbol.byte_order or order)
        if symbol.bit_mask then number = masked(symbol.datatype, number, symbol.bit_mask) end
        signal.number, signal.text = convert(symbol.conversion, symbol.lower, symbol.upper, number)
    end
end

-- Of the symbols wholly in the byte at an address, the first measurement
-- whose BIT_MASK is that one bit.
local function bit_measurement(model, extension, address, bit)
    local entries = model.entries
    local i = lower_bound(entries, extension, address)
    while i <= #entries and entries[i].extension == extension and entries[i].start < address + 1 do
        local entry = entries[i]
        if entry.stop <= address + 1 and entry.symbol.kind == "measurement" and entry.symbol.bit_mask == 2 ^ bit then
            return entry.symbol
        end
        i = i + 1
    end
    return nil
end

local M = {}

M.number_text = number_text
M.real_text = real_text

-- The model ready for the lookups below.
function M.prepare(model)
    build_index(model)
    return model
end

-- "name" or "name+offset" for an address; nil where no symbol is.
function M.symbol_text(model, extension, address)
    local symbol, offset = containing(model, extension, address)
    if not symbol then return nil end
    if offset == 0 then return symbol.name end
    return symbol.name .. "+" .. string.format("%.0f", offset)
end

-- The signals of the entries of a decoded DAQ or STIM packet: each entry
-- split into the signals of its symbols, in `order` ("little" or "big").
-- An entry with a bit offset is named by the measurement at its address whose
-- BIT_MASK is that bit, its value (bit_value(entry): 0, 1 or nil) converted.
function M.name_entries(model, packet, entries, order, bit_value)
    local signals = {}
    for _, entry in ipairs(entries) do
        if entry.bit then
            local signal = {}
            for k, v in pairs(entry) do signal[k] = v end
            signals[#signals + 1] = signal
            local bit = bit_value(entry)
            signal.number = bit and unsigned_number(bit, 0)
            local symbol = bit_measurement(model, entry.extension, entry.address, entry.bit)
            if symbol then
                signal.name, signal.unit, signal.symbol_name = symbol.name, unit_of(symbol), symbol.name
                if bit then
                    signal.number, signal.text = convert(symbol.conversion, symbol.lower, symbol.upper, signal.number)
                end
            end
        else
            for _, piece in ipairs(split(model, entry.extension, entry.address, entry.size)) do
                add_piece(signals, packet, piece, entry.extension, entry.offset + (piece.address - entry.address),
                    entry.length ~= 0, order)
            end
        end
    end
    return signals
end

-- The memory from `address` (of `extension`) that bytes [offset, offset +
-- size) of a command or answer move, as signals.
function M.memory_signals(model, packet, extension, address, offset, size, order)
    local signals = {}
    for _, piece in ipairs(split(model, extension, address, size)) do
        add_piece(signals, packet, piece, extension, offset + (piece.address - address), true, order)
    end
    return signals
end

return M
