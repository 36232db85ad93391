-- The A2L reader of the dissector: what naming and scaling need of an A2L
-- (ASAP2 1.5 to 1.7), read by the same rules and refused with the same
-- words (FILE:LINE: what is wrong) as the monitor's reader in
-- tools/decoder/a2l/. The blocks it reads are listed in docs/daq.md; every
-- other block is passed over whole.
--
-- parse(text, name, include) returns { model = ..., warnings = { "FILE:LINE: ..." },
-- warnings_left_out = n } or { error = "FILE:LINE: ..." }. include(including,
-- written, room) reads an /include: text, name, identity; or nil, problem,
-- missing. Without it, /include lines are refused with a warning (an A2L the
-- slave uploaded).
--
-- Spliced into tamsel.lua by the build, as the body of a function.

local MOST_NESTING = 64
local MOST_INCLUDE_DEPTH = 8
local MOST_INCLUDES = 256
local MOST_BYTES = 2 ^ 30
local MOST_WARNINGS = 100
local MOST_LAID_OUT = 1000000
local MOST_STRUCTURE_NESTING = 16
local MOST_SYMBOL_BYTES = 2 ^ 32

-- Lua 5.2 and later take a zero byte in a pattern; 5.1 takes %z (and fails
-- on the zero byte).
local zero_in_patterns, zero_found = pcall(string.find, "\0", "[\0]")
local ZERO = (zero_in_patterns and zero_found) and "\0" or "%z"

local FAILED = {}  -- raised to unwind once the first error is kept

local DATATYPES = {
    UBYTE = { size = 1 }, SBYTE = { size = 1, signed = true },
    UWORD = { size = 2 }, SWORD = { size = 2, signed = true },
    ULONG = { size = 4 }, SLONG = { size = 4, signed = true },
    A_UINT64 = { size = 8 }, A_INT64 = { size = 8, signed = true },
    FLOAT16_IEEE = { size = 2, float = true }, FLOAT32_IEEE = { size = 4, float = true },
    FLOAT64_IEEE = { size = 8, float = true },
}
for name, datatype in pairs(DATATYPES) do datatype.name = name end

local BYTE_ORDERS = { MSB_LAST = "little", LITTLE_ENDIAN = "little", MSB_FIRST = "big", BIG_ENDIAN = "big",
                      MSB_FIRST_MSW_LAST = "msb_first_msw_last", MSB_LAST_MSW_FIRST = "msb_last_msw_first" }

local SHAPES = { VALUE = "value", VAL_BLK = "block", ASCII = "ascii", CURVE = "curve", MAP = "map",
                 CUBOID = "cuboid", CUBE_4 = "cube4", CUBE_5 = "cube5" }

local CONVERSION_TYPES = { IDENTICAL = true, FORM = true, LINEAR = true, RAT_FUNC = true, TAB_INTP = true,
                           TAB_NOINTP = true, TAB_VERB = true }

-- Text encodings ---------------------------------------------------------------

local function utf8_of(c)
    if c > 0x10FFFF or (c >= 0xD800 and c <= 0xDFFF) then c = 0xFFFD end
    if c < 0x80 then return string.char(c) end
    if c < 0x800 then return string.char(0xC0 + math.floor(c / 64), 0x80 + c % 64) end
    if c < 0x10000 then
        return string.char(0xE0 + math.floor(c / 4096), 0x80 + math.floor(c / 64) % 64, 0x80 + c % 64)
    end
    return string.char(0xF0 + math.floor(c / 262144), 0x80 + math.floor(c / 4096) % 64,
        0x80 + math.floor(c / 64) % 64, 0x80 + c % 64)
end

local function from_utf32(text, big)
    local out = {}
    for i = 5, #text - 3, 4 do
        local b1, b2, b3, b4 = text:byte(i, i + 3)
        out[#out + 1] = utf8_of(big and (((b1 * 256 + b2) * 256 + b3) * 256 + b4) or (((b4 * 256 + b3) * 256 + b2) * 256 + b1))
    end
    if #text % 4 ~= 0 then out[#out + 1] = utf8_of(0xFFFD) end
    return table.concat(out)
end

local function from_utf16(text, big)
    local function unit(i)
        local a, b = text:byte(i, i + 1)
        return big and a * 256 + b or b * 256 + a
    end
    local out, i = {}, 3
    while i + 1 <= #text do
        local first = unit(i)
        local done = false
        if first >= 0xD800 and first < 0xDC00 and i + 3 <= #text then
            local second = unit(i + 2)
            if second >= 0xDC00 and second < 0xE000 then
                out[#out + 1] = utf8_of(0x10000 + (first - 0xD800) * 1024 + (second - 0xDC00))
                i = i + 4
                done = true
            end
        end
        if not done then
            out[#out + 1] = utf8_of(first)
            i = i + 2
        end
    end
    if i <= #text then out[#out + 1] = utf8_of(0xFFFD) end
    return table.concat(out)
end

-- UTF-16 and UTF-32 (with their byte order mark) become UTF-8; UTF-8's own
-- mark goes.
local function as_utf8(text)
    if text:sub(1, 4) == "\255\254\0\0" then return from_utf32(text, false) end
    if text:sub(1, 4) == "\0\0\254\255" then return from_utf32(text, true) end
    if text:sub(1, 2) == "\255\254" then return from_utf16(text, false) end
    if text:sub(1, 2) == "\254\255" then return from_utf16(text, true) end
    if text:sub(1, 3) == "\239\187\191" then return text:sub(4) end
    return text
end

-- Numbers ------------------------------------------------------------------------

local UINT64_MAX_TEXT = "18446744073709551615"

local function hex_value(digits)
    if #digits <= 13 then return tonumber(digits, 16) end  -- exact below 2^52
    local value = 0
    for i = 1, #digits do value = value * 16 + tonumber(digits:sub(i, i), 16) end
    return value
end

-- A whole number of 0 or more that fits 64 bits, decimal or after 0x, maybe
-- after a '+'; as a Lua number (exact up to 2^53).
local function parse_unsigned(text)
    if #text < 16 and not text:find("%D") then return tonumber(text) end  -- the common case, at once
    if text:sub(1, 1) == "+" then text = text:sub(2) end
    local hex = text:match("^0[xX](%x+)$")
    if hex then
        if #(hex:gsub("^0+", "")) > 16 then return nil end
        return hex_value(hex)
    end
    if text:sub(1, 2):lower() == "0x" then return nil end
    if not text:find("^%d+$") then return nil end
    local significant = text:gsub("^0+", "")
    if #significant > 20 or (#significant == 20 and significant > UINT64_MAX_TEXT) then return nil end
    return tonumber(text)
end

-- A number: decimal with a fraction and exponent, or hexadecimal after 0x; a
-- sign before either.
local function parse_number(text)
    -- The common cases at once: 12, -3, 0.25, -.5
    if text:find("^[+-]?%d+%.?%d*$") or text:find("^[+-]?%.%d+$") then return tonumber(text) end
    local sign, digits = text:match("^([+-]?)(.*)$")
    local value
    if digits:find("^0[xX]") then
        value = parse_unsigned(digits)
        if value == nil then return nil end
    else
        local mantissa, exponent = digits:match("^([%d%.]+)([eE][+-]?%d+)$")
        if not mantissa then mantissa, exponent = digits, "" end
        if not (mantissa:find("^%d+%.?%d*$") or mantissa:find("^%.%d+$")) then return nil end
        value = tonumber(mantissa .. exponent)
        if value == nil then return nil end
    end
    return sign == "-" and -value or value
end

-- Lines --------------------------------------------------------------------------

-- The line of a byte of a text, from an index of its line ends made when a
-- line is first asked for.
local function line_finder(text)
    local ends
    return function(pos)
        if not ends then
            ends = {}
            local at = text:find("\n", 1, true)
            while at do
                ends[#ends + 1] = at
                at = text:find("\n", at + 1, true)
            end
        end
        local low, high = 1, #ends
        while low <= high do  -- how many line ends lie before pos
            local mid = math.floor((low + high) / 2)
            if ends[mid] < pos then low = mid + 1 else high = mid - 1 end
        end
        return low
    end
end

-- Tokens -----------------------------------------------------------------------
--
-- One text's words and strings, each with where it starts. A string's value
-- keeps its escapes until text_value undoes them.

local ESCAPED = { n = "\n", t = "\t", r = "\r", ['"'] = '"', ["\\"] = "\\", ["'"] = "'" }

local function text_value(raw)
    if not raw:find('[\\"]') then return raw end
    local out, i = {}, 1
    while i <= #raw do
        local c = raw:sub(i, i)
        if c == '"' and raw:sub(i + 1, i + 1) == '"' then
            out[#out + 1] = '"'
            i = i + 2
        elseif c == "\\" and i < #raw then
            local e = raw:sub(i + 1, i + 1)
            out[#out + 1] = ESCAPED[e] or ("\\" .. e)
            i = i + 2
        else
            out[#out + 1] = c
            i = i + 1
        end
    end
    return table.concat(out)
end

-- One pattern match takes the white space before a token and the token's
-- run of bytes up to white space or a quote: most tokens need nothing more.
local TOKEN = "^[" .. ZERO .. "\1-\32]*()([^" .. ZERO .. "\1-\32\"]*)"

-- Parsing --------------------------------------------------------------------------

local function parse(first_text, first_name, include, first_identity)
    local files = {}        -- { name, identity, line_of }
    -- The files being read, innermost last: { s, at, file } with `at` kept
    -- while a file it includes is read; the innermost's in cur_*.
    local open = {}
    local cur_s, cur_at, cur_size, cur_file
    local bytes_read = #first_text
    local includes_followed = 0
    local warnings, warnings_left_out = {}, 0
    local error_text

    -- The token just taken, and one peeked.
    local kind, text, file, pos
    local peeked

    local function place(at_file, at_pos)
        local f = files[at_file]
        return f.name .. ":" .. (at_pos and f.line_of(at_pos) or 0)
    end

    local function fail_at(at_file, at_pos, message)
        error_text = place(at_file, at_pos) .. ": " .. message
        error(FAILED)
    end

    local function warn_at(at_file, at_pos, message)
        if #warnings >= MOST_WARNINGS then
            warnings_left_out = warnings_left_out + 1
            return
        end
        warnings[#warnings + 1] = place(at_file, at_pos) .. ": " .. message
    end

    local function add_file(name, identity, body)
        body = as_utf8(body)
        files[#files + 1] = { name = name, identity = identity, line_of = line_finder(body) }
        if #open > 0 then open[#open].at = cur_at end
        open[#open + 1] = { s = body, at = 1, file = #files }
        cur_s, cur_at, cur_size, cur_file = body, 1, #body, #files
    end

    -- The next token of the innermost file: kind ("word", "string", "end",
    -- "broken"), text, pos; after "broken", text is what is wrong.
    local function scan()
        local s = cur_s
        while true do
            local start, run = s:match(TOKEN, cur_at)
            cur_at = start
            if run == "" then
                if start > cur_size then return "end", nil, start end
                -- A string: to the quote that closes it, past escapes and doubled quotes.
                local i = start + 1
                while true do
                    local stop = s:find('[\\"]', i)
                    if not stop then return "broken", "a string that is never closed", start end
                    if s:byte(stop) == 92 then
                        i = stop + 2
                    elseif s:byte(stop + 1) == 34 then
                        i = stop + 2  -- a doubled quote stands for one
                    else
                        cur_at = stop + 1
                        return "string", s:sub(start + 1, stop - 1), start
                    end
                end
            end
            local first, second = run:byte(1, 2)
            if first == 47 and second == 42 then  -- /* to */
                local close = s:find("*/", start + 2, true)
                if not close then return "broken", "a comment (/*) that is never closed", start end
                cur_at = close + 2
            elseif first == 47 and second == 47 then  -- // to the line's end
                cur_at = s:find("\n", start + 2, true) or cur_size + 1
            else
                -- A comment right after a word ends it.
                local comment = run:find("/", 2, true) and run:find("/[*/]", 2)
                if comment then run = run:sub(1, comment - 1) end
                cur_at = start + #run
                return "word", run, start
            end
        end
    end

    local pull

    local function follow_include(directive_file, directive_pos)
        local k, name_text = scan()
        if k ~= "string" and k ~= "word" then fail_at(directive_file, directive_pos, "/include without a file name") end
        local written = k == "string" and text_value(name_text) or name_text
        if not include then
            warn_at(directive_file, directive_pos, '/include "' .. written .. '" refused: this A2L came from the '
                .. "capture, and what a slave sends may not make Tamsel read local files; the rest is read without it")
            return
        end
        if #open >= MOST_INCLUDE_DEPTH then
            fail_at(directive_file, directive_pos, '/include "' .. written .. '" nests files deeper than '
                .. MOST_INCLUDE_DEPTH .. " levels")
        end
        if includes_followed >= MOST_INCLUDES then
            fail_at(directive_file, directive_pos, '/include "' .. written .. '": more than ' .. MOST_INCLUDES
                .. " files included in all")
        end
        includes_followed = includes_followed + 1
        local room = bytes_read < MOST_BYTES and MOST_BYTES - bytes_read or 0
        local body, name, identity, missing = include(files[directive_file].name, written, room)
        local named = '/include "' .. written .. '"' .. ((name == nil or name == written) and "" or (" (" .. name .. ")"))
        if body == nil then
            -- name holds what is wrong: a file that is not there is often only
            -- the A2ML that describes IF_DATA, and the rest is worth reading.
            local problem = name
            named = '/include "' .. written .. '"' .. ((identity == nil or identity == written) and ""
                or (" (" .. identity .. ")"))
            if missing then
                warn_at(directive_file, directive_pos, named .. " not read: it " .. problem
                    .. "; the rest is read without it")
                return
            end
            fail_at(directive_file, directive_pos, named .. ": it " .. problem)
        end
        for _, reading in ipairs(open) do
            if files[reading.file].identity == identity then
                local chain = {}
                for _, link in ipairs(open) do chain[#chain + 1] = files[link.file].name end
                fail_at(directive_file, directive_pos, '/include "' .. written
                    .. '" includes a file that is being read already: ' .. table.concat(chain, " -> ") .. " -> " .. name)
            end
        end
        bytes_read = bytes_read + #body
        add_file(name, identity, body)
    end

    -- The next token of the innermost file, /include lines followed: what
    -- every block reader spends its time in, so kept to one call a token.
    pull = function()
        while true do
            -- A word that starts with no slash (most tokens): as scan() takes it.
            local start, run = cur_s:match(TOKEN, cur_at)
            local first = run:byte(1)
            if first and first ~= 47 then
                local comment = run:find("/", 2, true) and run:find("/[*/]", 2)
                if comment then run = run:sub(1, comment - 1) end
                cur_at = start + #run
                return "word", run, cur_file, start
            end
            local k, t, p = scan()
            if k == "word" then
                if t ~= "/include" then return k, t, cur_file, p end
                follow_include(cur_file, p)
            elseif k == "string" then
                return k, t, cur_file, p
            elseif k == "end" then
                if #open == 1 then return "end", nil, cur_file, p end
                open[#open] = nil
                local back = open[#open]
                cur_s, cur_at, cur_size, cur_file = back.s, back.at, #back.s, back.file
            else
                fail_at(cur_file, p, t)
            end
        end
    end

    local function next_token()
        if peeked then
            kind, text, file, pos = peeked[1], peeked[2], peeked[3], peeked[4]
            peeked = nil
            return kind, text
        end
        kind, text, file, pos = pull()
        return kind, text
    end

    local function peek()
        if not peeked then
            local k, t, f, p = pull()
            peeked = { k, t, f, p }
        end
        return peeked[1], peeked[2]
    end

    local function shown()
        if kind == "end" then return "the end of the file" end
        if kind == "string" then return "a string" end
        if #text > 40 then return "'" .. text:sub(1, 40) .. "...'" end
        return "'" .. text .. "'"
    end

    local function fail(message) fail_at(file, pos, message) end

    -- What failures name before the parameter: "MEASUREMENT x".
    local context = ""
    local function where(what) return context == "" and what or (context .. ": " .. what) end

    local function is_block_word(t) return t == "/begin" or t == "/end" end

    local function read_name(what)
        next_token()
        if kind ~= "word" or is_block_word(text) then fail(where(what) .. " needs a name, not " .. shown()) end
        return text
    end

    local function read_text(what)
        next_token()
        if kind ~= "string" then fail(where(what) .. " needs a string, not " .. shown()) end
        return text_value(text)
    end

    local function read_keyword(what)
        next_token()
        if kind ~= "word" or is_block_word(text) then fail(where(what) .. " needs a keyword, not " .. shown()) end
        return text
    end

    local function read_number(what)
        next_token()
        local value = kind == "word" and parse_number(text)
        if not value then fail(where(what) .. " needs a number, not " .. shown()) end
        return value
    end

    local function read_unsigned(what)
        next_token()
        local value = kind == "word" and parse_unsigned(text)
        if not value then fail(where(what) .. " needs a whole number of 0 or more, not " .. shown()) end
        return value
    end

    local function read_unsigned32(what)
        next_token()
        local value = kind == "word" and parse_unsigned(text)
        if not value or value > 4294967295 then
            fail(where(what) .. " needs a whole number from 0 to 4294967295, not " .. shown())
        end
        return value
    end

    local function read_datatype(what)
        next_token()
        local datatype = kind == "word" and DATATYPES[text]
        if not datatype then fail(where(what) .. " needs a datatype (UBYTE ... FLOAT64_IEEE), not " .. shown()) end
        return datatype
    end

    local function read_byte_order(what)
        next_token()
        local order = kind == "word" and BYTE_ORDERS[text]
        if not order then
            fail(where(what) .. " needs MSB_LAST, MSB_FIRST, LITTLE_ENDIAN, BIG_ENDIAN, MSB_FIRST_MSW_LAST or "
                .. "MSB_LAST_MSW_FIRST, not " .. shown())
        end
        return order
    end

    local function number_follows()
        local k, t = peek()
        return k == "word" and parse_number(t) ~= nil
    end

    local function read_dimensions(what)
        local dimensions = {}
        while number_follows() do
            local dimension = read_unsigned32(what)
            if #dimensions == 6 then
                peek()
                fail_at(peeked[3], peeked[4], where(what) .. " has more than 6 dimensions")
            end
            dimensions[#dimensions + 1] = dimension
        end
        if #dimensions == 0 then
            next_token()
            fail(where(what) .. " needs at least one dimension, not " .. shown())
        end
        return dimensions
    end

    local depth = 0
    local function enter(at_file, at_pos)
        if depth >= MOST_NESTING then fail_at(at_file, at_pos, "blocks nested deeper than " .. MOST_NESTING .. " levels") end
        depth = depth + 1
    end

    local skip

    -- Reads up to the /end of the block `opening` (its name's token taken):
    -- each word that is no block to on_keyword(word), each nested block's
    -- name to on_block(name, file, pos), which reads it and returns true, or
    -- returns false to have it skipped.
    local function line_of(at_file, at_pos) return files[at_file].line_of(at_pos) end

    local function body(opening, opening_file, opening_pos, on_keyword, on_block)
        enter(opening_file, opening_pos)
        while true do
            next_token()
            if kind == "end" then
                fail("the file ends inside /begin " .. opening .. " (line " .. line_of(opening_file, opening_pos) .. ")")
            end
            if kind == "word" then
                if text == "/end" then
                    local end_file, end_pos = file, pos
                    next_token()
                    if kind == "word" and text == opening then
                        depth = depth - 1
                        return
                    end
                    fail_at(end_file, end_pos, "/end " .. (kind == "word" and text or shown()) .. " where /begin "
                        .. opening .. " (line " .. line_of(opening_file, opening_pos) .. ") is open")
                elseif text == "/begin" then
                    local begin_file, begin_pos = file, pos
                    next_token()
                    if kind ~= "word" or is_block_word(text) then
                        fail_at(begin_file, begin_pos, "/begin needs a block name, not " .. shown())
                    end
                    local name, name_file, name_pos = text, file, pos
                    if not (on_block and on_block(name, name_file, name_pos)) then skip(name, name_file, name_pos) end
                elseif on_keyword then
                    on_keyword(text)
                end
            end
        end
    end

    -- Passes over a block and all that it holds, without a call per level.
    skip = function(opening, opening_file, opening_pos)
        enter(opening_file, opening_pos)
        -- The open blocks' names, and where each was opened.
        local names, name_files, name_positions = { opening }, { opening_file }, { opening_pos }
        local function opened(k) return line_of(name_files[k], name_positions[k]) end
        while #names > 0 do
            next_token()
            if kind == "end" then
                fail("the file ends inside /begin " .. names[#names] .. " (line " .. opened(#names) .. ")")
            end
            if kind == "word" and text == "/begin" then
                local begin_file, begin_pos = file, pos
                next_token()
                if kind ~= "word" or is_block_word(text) then
                    fail_at(begin_file, begin_pos, "/begin needs a block name, not " .. shown())
                end
                enter(file, pos)
                local n = #names + 1
                names[n], name_files[n], name_positions[n] = text, file, pos
            elseif kind == "word" and text == "/end" then
                local end_file, end_pos = file, pos
                next_token()
                if kind ~= "word" or text ~= names[#names] then
                    fail_at(end_file, end_pos, "/end " .. (kind == "word" and text or shown()) .. " where /begin "
                        .. names[#names] .. " (line " .. opened(#names) .. ") is open")
                end
                local n = #names
                names[n], name_files[n], name_positions[n] = nil, nil, nil
                depth = depth - 1
            end
        end
    end

    local raw = {
        measurements = {}, characteristics = {}, layouts = {}, methods = {}, tabs = {}, vtabs = {}, units = {},
        typedef_measurements = {}, typedef_characteristics = {}, structures = {}, instances = {},
        other_typedefs = {}, xcp = {}, data_byte_order = nil, saw_project = false,
    }

    -- MEASUREMENT, and TYPEDEF_MEASUREMENT (no address) when `typedef`.
    local function read_measurement(block, block_file, block_pos, typedef)
        local m = { file = block_file, pos = block_pos, extension = 0, dimensions = {} }
        context = block
        m.name = read_name("its name")
        context = block .. " " .. m.name
        read_text("LongIdentifier")
        m.datatype = read_datatype("Datatype")
        m.conversion = read_name("Conversion")
        read_number("Resolution")
        read_number("Accuracy")
        m.lower = read_number("LowerLimit")
        m.upper = read_number("UpperLimit")
        body(block, block_file, block_pos, function(keyword)
            if keyword == "ECU_ADDRESS" and not typedef then
                m.address = read_unsigned("ECU_ADDRESS")
            elseif keyword == "ECU_ADDRESS_EXTENSION" and not typedef then
                m.extension = read_unsigned32("ECU_ADDRESS_EXTENSION")
            elseif keyword == "BIT_MASK" then
                m.bit_mask = read_unsigned("BIT_MASK")
            elseif keyword == "BYTE_ORDER" then
                m.byte_order = read_byte_order("BYTE_ORDER")
            elseif keyword == "ARRAY_SIZE" then
                m.dimensions = { read_unsigned32("ARRAY_SIZE") }
            elseif keyword == "MATRIX_DIM" then
                m.dimensions = read_dimensions("MATRIX_DIM")
            elseif keyword == "PHYS_UNIT" then
                m.unit = read_text("PHYS_UNIT")
            end
        end)
        local list = typedef and raw.typedef_measurements or raw.measurements
        list[#list + 1] = m
    end

    local AXES = { X = 1, Y = 2, Z = 3, ["4"] = 4, ["5"] = 5 }
    local function axis_of(word, stem)
        if #word ~= #stem + 1 or word:sub(1, #stem) ~= stem then return nil end
        return AXES[word:sub(-1)]
    end

    local function read_axis(block, block_file, block_pos, c)
        local outer = context
        context = outer .. ": AXIS_DESCR " .. (#c.axes + 1)
        read_keyword("Attribute")
        read_name("InputQuantity")
        read_name("Conversion")
        local points = read_unsigned32("MaxAxisPoints")
        read_number("LowerLimit")
        read_number("UpperLimit")
        body(block, block_file, block_pos)
        context = outer
        c.axes[#c.axes + 1] = points
        return true
    end

    local function read_characteristic(block, block_file, block_pos, typedef)
        local c = { file = block_file, pos = block_pos, extension = 0, dimensions = {}, axes = {}, address = 0 }
        context = block
        c.name = read_name("its name")
        context = block .. " " .. c.name
        read_text("LongIdentifier")
        local type = read_keyword("Type")
        c.shape = SHAPES[type]
        if not c.shape then
            fail(where("Type") .. " needs VALUE, CURVE, MAP, CUBOID, CUBE_4, CUBE_5, VAL_BLK or ASCII, not '" .. type .. "'")
        end
        if not typedef then c.address = read_unsigned("Address") end
        c.layout = read_name("Deposit")
        read_number("MaxDiff")
        c.conversion = read_name("Conversion")
        c.lower = read_number("LowerLimit")
        c.upper = read_number("UpperLimit")
        body(block, block_file, block_pos, function(keyword)
            if keyword == "ECU_ADDRESS_EXTENSION" and not typedef then
                c.extension = read_unsigned32("ECU_ADDRESS_EXTENSION")
            elseif keyword == "BIT_MASK" then
                c.bit_mask = read_unsigned("BIT_MASK")
            elseif keyword == "BYTE_ORDER" then
                c.byte_order = read_byte_order("BYTE_ORDER")
            elseif keyword == "MATRIX_DIM" then
                c.dimensions = read_dimensions("MATRIX_DIM")
            elseif keyword == "NUMBER" then
                c.number = read_unsigned32("NUMBER")
            elseif keyword == "PHYS_UNIT" then
                c.unit = read_text("PHYS_UNIT")
            end
        end, function(name, name_file, name_pos)
            if name ~= "AXIS_DESCR" then return false end
            return read_axis(name, name_file, name_pos, c)
        end)
        local list = typedef and raw.typedef_characteristics or raw.characteristics
        list[#list + 1] = c
    end

    local FIXED_PARTS = { "NO_AXIS_PTS_", "NO_RESCALE_", "SRC_ADDR_", "RIP_ADDR_", "OFFSET_", "DIST_OP_", "SHIFT_OP_" }
    local RESERVED_SIZES = { BYTE = 1, WORD = 2, LONG = 4, LONGLONG = 8 }

    local function read_record_layout(block, block_file, block_pos)
        local layout = { file = block_file, pos = block_pos, parts = {}, fixed_points = {} }
        context = "RECORD_LAYOUT"
        layout.name = read_name("its name")
        context = "RECORD_LAYOUT " .. layout.name
        body(block, block_file, block_pos, function(word)
            if word == "FNC_VALUES" then
                read_unsigned("FNC_VALUES Position")
                local datatype = read_datatype("FNC_VALUES Datatype")
                read_keyword("FNC_VALUES IndexMode")
                read_keyword("FNC_VALUES Addresstype")
                layout.parts[#layout.parts + 1] = { kind = "values", datatype = datatype }
                return
            end
            local axis = axis_of(word, "AXIS_PTS_")
            if axis then
                read_unsigned("AXIS_PTS Position")
                local datatype = read_datatype("AXIS_PTS Datatype")
                read_keyword("AXIS_PTS IndexIncr")
                read_keyword("AXIS_PTS Addressing")
                layout.parts[#layout.parts + 1] = { kind = "axis", axis = axis, datatype = datatype }
                return
            end
            axis = axis_of(word, "FIX_NO_AXIS_PTS_")
            if axis then
                layout.fixed_points[axis] = read_unsigned32("FIX_NO_AXIS_PTS NumberOfAxisPoints")
                return
            end
            if axis_of(word, "AXIS_RESCALE_") then
                read_unsigned("AXIS_RESCALE Position")
                local datatype = read_datatype("AXIS_RESCALE Datatype")
                local pairs_count = read_unsigned32("AXIS_RESCALE MaxNumberOfRescalePairs")
                read_keyword("AXIS_RESCALE IndexIncr")
                read_keyword("AXIS_RESCALE Addressing")
                layout.parts[#layout.parts + 1] = { kind = "fixed", datatype = datatype, count = 2 * pairs_count }
                return
            end
            local fixed = word == "IDENTIFICATION"
            for _, stem in ipairs(FIXED_PARTS) do fixed = fixed or axis_of(word, stem) ~= nil end
            if fixed then
                read_unsigned("Position")
                layout.parts[#layout.parts + 1] = { kind = "fixed", datatype = read_datatype("Datatype"), count = 1 }
            elseif word == "RESERVED" then
                read_unsigned("RESERVED Position")
                local size = read_keyword("RESERVED DataSize")
                if not RESERVED_SIZES[size] then
                    fail(where("RESERVED DataSize") .. " needs BYTE, WORD, LONG or LONGLONG, not '" .. size .. "'")
                end
                layout.parts[#layout.parts + 1] = { kind = "fixed", bytes = RESERVED_SIZES[size] }
            end
        end)
        raw.layouts[#raw.layouts + 1] = layout
    end

    -- DEFAULT_VALUE "text" and DEFAULT_VALUE_NUMERIC n, after a table's entries.
    local function table_defaults(word, t, numeric)
        if word == "DEFAULT_VALUE" then
            local value = read_text("DEFAULT_VALUE")
            if not numeric then t.default_text = value end
        elseif word == "DEFAULT_VALUE_NUMERIC" then
            local value = read_number("DEFAULT_VALUE_NUMERIC")
            if numeric then t.default_physical = value end
        end
    end

    local function read_compu_method(block, block_file, block_pos)
        local method = { file = block_file, pos = block_pos }
        context = "COMPU_METHOD"
        method.name = read_name("its name")
        context = "COMPU_METHOD " .. method.name
        read_text("LongIdentifier")
        method.type = read_keyword("ConversionType")
        if not CONVERSION_TYPES[method.type] then
            fail(where("ConversionType") .. " needs IDENTICAL, FORM, LINEAR, RAT_FUNC, TAB_INTP, TAB_NOINTP or "
                .. "TAB_VERB, not '" .. method.type .. "'")
        end
        read_text("Format")
        method.unit = read_text("Unit")
        body(block, block_file, block_pos, function(word)
            if word == "COEFFS" then
                local k = {}
                for i, letter in ipairs({ "a", "b", "c", "d", "e", "f" }) do k[i] = read_number("COEFFS " .. letter) end
                method.coefficients = k
            elseif word == "COEFFS_LINEAR" then
                local a = read_number("COEFFS_LINEAR a")
                method.linear = { a, read_number("COEFFS_LINEAR b") }
            elseif word == "COMPU_TAB_REF" then
                method.table = read_name("COMPU_TAB_REF")
            elseif word == "REF_UNIT" then
                method.ref_unit = read_name("REF_UNIT")
            end
        end)
        raw.methods[#raw.methods + 1] = method
    end

    local function read_compu_tab(block, block_file, block_pos)
        local t = { points = {} }
        context = "COMPU_TAB"
        t.name = read_name("its name")
        context = "COMPU_TAB " .. t.name
        read_text("LongIdentifier")
        read_keyword("ConversionType")
        -- The count is the file's word: a count that lies fails at the first
        -- pair missing.
        for _ = 1, read_unsigned32("NumberValuePairs") do
            local x = read_number("InVal")
            t.points[#t.points + 1] = { raw = x, physical = read_number("OutVal") }
        end
        body(block, block_file, block_pos, function(word) table_defaults(word, t, true) end)
        raw.tabs[#raw.tabs + 1] = t
    end

    local function read_compu_vtab(block, block_file, block_pos, ranges)
        local t = { verbs = {}, ranges = {}, is_range = ranges }
        context = block
        t.name = read_name("its name")
        context = block .. " " .. t.name
        read_text("LongIdentifier")
        if ranges then
            for _ = 1, read_unsigned32("NumberValueTriples") do
                local lowest = read_number("InValMin")
                local highest = read_number("InValMax")
                t.ranges[#t.ranges + 1] = { lowest = lowest, highest = highest, text = read_text("OutVal") }
            end
        else
            read_keyword("ConversionType")
            for _ = 1, read_unsigned32("NumberValuePairs") do
                local x = read_number("InVal")
                t.verbs[#t.verbs + 1] = { raw = x, text = read_text("OutVal") }
            end
        end
        body(block, block_file, block_pos, function(word) table_defaults(word, t, false) end)
        raw.vtabs[#raw.vtabs + 1] = t
    end

    local function read_unit(block, block_file, block_pos)
        context = "UNIT"
        local unit = { name = read_name("its name") }
        context = "UNIT " .. unit.name
        read_text("LongIdentifier")
        unit.display = read_text("Display")
        body(block, block_file, block_pos)
        raw.units[#raw.units + 1] = unit
    end

    local function read_component(block, block_file, block_pos, structure)
        local outer = context
        local component = { file = block_file, pos = block_pos, dimensions = {} }
        context = outer .. ": STRUCTURE_COMPONENT"
        component.name = read_name("its name")
        context = outer .. ": STRUCTURE_COMPONENT " .. component.name
        component.typedef = read_name("TypedefName")
        component.offset = read_unsigned("AddressOffset")
        body(block, block_file, block_pos, function(word)
            if word == "MATRIX_DIM" then component.dimensions = read_dimensions("MATRIX_DIM") end
        end)
        context = outer
        structure.components[#structure.components + 1] = component
        return true
    end

    local function read_typedef_structure(block, block_file, block_pos)
        local structure = { components = {} }
        context = "TYPEDEF_STRUCTURE"
        structure.name = read_name("its name")
        context = "TYPEDEF_STRUCTURE " .. structure.name
        read_text("LongIdentifier")
        structure.size = read_unsigned("Size")
        body(block, block_file, block_pos, nil, function(name, name_file, name_pos)
            if name ~= "STRUCTURE_COMPONENT" then return false end
            return read_component(name, name_file, name_pos, structure)
        end)
        raw.structures[#raw.structures + 1] = structure
    end

    local function read_instance(block, block_file, block_pos)
        local instance = { file = block_file, pos = block_pos, extension = 0, dimensions = {} }
        context = "INSTANCE"
        instance.name = read_name("its name")
        context = "INSTANCE " .. instance.name
        read_text("LongIdentifier")
        instance.typedef = read_name("TypedefName")
        instance.address = read_unsigned("Address")
        body(block, block_file, block_pos, function(word)
            if word == "ECU_ADDRESS_EXTENSION" then
                instance.extension = read_unsigned32("ECU_ADDRESS_EXTENSION")
            elseif word == "MATRIX_DIM" then
                instance.dimensions = read_dimensions("MATRIX_DIM")
            end
        end)
        raw.instances[#raw.instances + 1] = instance
    end

    local function read_mod_common(block, block_file, block_pos)
        context = "MOD_COMMON"
        read_text("Comment")
        body(block, block_file, block_pos, function(word)
            if word == "BYTE_ORDER" then
                local order = read_byte_order("BYTE_ORDER")
                if not raw.data_byte_order then raw.data_byte_order = order end
            end
        end)
    end

    -- IF_DATA XCP (or XCPplus): its keywords are looked for by name, as
    -- vendors add their own; a transport layer's PROTOCOL_LAYER and DAQ fill
    -- in what the interface's leave open.
    local TIMESTAMP_UNITS = { UNIT_1NS = 0, UNIT_10NS = 1, UNIT_100NS = 2, UNIT_1US = 3, UNIT_10US = 4,
                              UNIT_100US = 5, UNIT_1MS = 6, UNIT_10MS = 7, UNIT_100MS = 8, UNIT_1S = 9,
                              UNIT_1PS = 10, UNIT_10PS = 11, UNIT_100PS = 12 }
    local IDENTIFICATIONS = { IDENTIFICATION_FIELD_TYPE_ABSOLUTE = 0, IDENTIFICATION_FIELD_TYPE_RELATIVE_BYTE = 1,
                              IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD = 2,
                              IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD_ALIGNED = 3 }

    local function read_protocol_layer(block, block_file, block_pos, xcp)
        local position = 0
        body(block, block_file, block_pos, function(word)
            local number = parse_unsigned(word)
            if number then
                if position == 8 and number <= 0xFFFF then xcp.max_cto = number end
                if position == 9 and number <= 0xFFFF then xcp.max_dto = number end
                position = position + 1
            elseif word == "BYTE_ORDER_MSB_LAST" then
                xcp.byte_order = "little"
            elseif word == "BYTE_ORDER_MSB_FIRST" then
                xcp.byte_order = "big"
            elseif word == "ADDRESS_GRANULARITY_BYTE" then
                xcp.granularity = 1
            elseif word == "ADDRESS_GRANULARITY_WORD" then
                xcp.granularity = 2
            elseif word == "ADDRESS_GRANULARITY_DWORD" then
                xcp.granularity = 4
            end
        end)
        return true
    end

    local function read_timestamp(block, block_file, block_pos, xcp)
        local timestamp = { size = 0, unit = 0, ticks = 1, fixed = false }
        local saw_ticks = false
        body(block, block_file, block_pos, function(word)
            local number = parse_unsigned(word)
            if number then
                if not saw_ticks and number >= 1 and number <= 0xFFFF then timestamp.ticks = number end
                saw_ticks = true
            elseif word == "NO_TIME_STAMP" then
                timestamp.size = 0
            elseif word == "SIZE_BYTE" then
                timestamp.size = 1
            elseif word == "SIZE_WORD" then
                timestamp.size = 2
            elseif word == "SIZE_DWORD" then
                timestamp.size = 4
            elseif word == "TIMESTAMP_FIXED" then
                timestamp.fixed = true
            elseif TIMESTAMP_UNITS[word] then
                timestamp.unit = TIMESTAMP_UNITS[word]
            end
        end)
        xcp.timestamp = timestamp
        return true
    end

    local function read_daq(block, block_file, block_pos, xcp)
        local position = 0
        body(block, block_file, block_pos, function(word)
            local number = parse_unsigned(word)
            if number then
                if position == 2 and number <= 0xFF then xcp.min_daq = number end
                position = position + 1
            elseif IDENTIFICATIONS[word] then
                xcp.identification = IDENTIFICATIONS[word]
            elseif word == "NO_OVERLOAD_INDICATION" then
                xcp.overload = "none"
            elseif word == "OVERLOAD_INDICATION_PID" then
                xcp.overload = "pid"
            elseif word == "OVERLOAD_INDICATION_EVENT" then
                xcp.overload = "event"
            end
        end, function(name, name_file, name_pos)
            if name ~= "TIMESTAMP_SUPPORTED" then return false end
            return read_timestamp(name, name_file, name_pos, xcp)
        end)
        return true
    end

    local function read_xcp_blocks(block, block_file, block_pos, own, nested)
        body(block, block_file, block_pos, nil, function(name, name_file, name_pos)
            if name == "PROTOCOL_LAYER" then return read_protocol_layer(name, name_file, name_pos, own) end
            if name == "DAQ" then return read_daq(name, name_file, name_pos, own) end
            if nested and name:sub(1, 7) == "XCP_ON_" then
                read_xcp_blocks(name, name_file, name_pos, nested, nil)
                return true
            end
            return false
        end)
    end

    local XCP_SETTINGS = { "identification", "timestamp", "overload", "min_daq", "byte_order", "granularity",
                           "max_cto", "max_dto" }
    local function fill_in(into, from)
        for _, key in ipairs(XCP_SETTINGS) do
            if into[key] == nil then into[key] = from[key] end
        end
    end

    local function read_if_data(block, block_file, block_pos)
        local k, t = peek()
        if not (k == "word" and (t == "XCP" or t == "XCPplus")) then
            skip(block, block_file, block_pos)
            return
        end
        next_token()
        local own, nested = {}, {}
        read_xcp_blocks(block, block_file, block_pos, own, nested)
        fill_in(own, nested)
        fill_in(raw.xcp, own)
    end

    local MODULE_BLOCKS = {
        MEASUREMENT = function(n, f, p) read_measurement(n, f, p, false) end,
        CHARACTERISTIC = function(n, f, p) read_characteristic(n, f, p, false) end,
        COMPU_METHOD = read_compu_method,
        COMPU_TAB = read_compu_tab,
        COMPU_VTAB = function(n, f, p) read_compu_vtab(n, f, p, false) end,
        COMPU_VTAB_RANGE = function(n, f, p) read_compu_vtab(n, f, p, true) end,
        RECORD_LAYOUT = read_record_layout,
        UNIT = read_unit,
        MOD_COMMON = read_mod_common,
        IF_DATA = read_if_data,
        TYPEDEF_MEASUREMENT = function(n, f, p) read_measurement(n, f, p, true) end,
        TYPEDEF_CHARACTERISTIC = function(n, f, p) read_characteristic(n, f, p, true) end,
        TYPEDEF_STRUCTURE = read_typedef_structure,
        INSTANCE = read_instance,
        TYPEDEF_AXIS = function(n, f, p)
            context = n
            raw.other_typedefs[read_name("its name")] = true
            skip(n, f, p)
        end,
    }
    MODULE_BLOCKS.TYPEDEF_BLOB = MODULE_BLOCKS.TYPEDEF_AXIS

    local function read_module(block, block_file, block_pos)
        context = "MODULE"
        read_name("its name")
        read_text("LongIdentifier")
        context = ""
        body(block, block_file, block_pos, nil, function(name, name_file, name_pos)
            local reader = MODULE_BLOCKS[name]
            if not reader then return false end
            reader(name, name_file, name_pos)
            context = ""
            return true
        end)
    end

    local function read_project(block, block_file, block_pos)
        context = "PROJECT"
        read_name("its name")
        read_text("LongIdentifier")
        context = ""
        body(block, block_file, block_pos, nil, function(name, name_file, name_pos)
            if name ~= "MODULE" then return false end
            read_module(name, name_file, name_pos)
            return true
        end)
    end

    local function read_file()
        while true do
            next_token()
            if kind == "end" then
                if not raw.saw_project then fail("no /begin PROJECT: this is not an A2L file") end
                return
            end
            if kind == "word" and text == "/begin" then
                local begin_file, begin_pos = file, pos
                next_token()
                if kind ~= "word" or is_block_word(text) then fail_at(begin_file, begin_pos, "/begin needs a block name") end
                if text == "PROJECT" then
                    raw.saw_project = true
                    read_project(text, file, pos)
                else
                    skip(text, file, pos)
                end
            elseif kind == "word" and text == "/end" then
                local end_file, end_pos = file, pos
                next_token()
                fail_at(end_file, end_pos, "/end " .. (text or "") .. " with no /begin open")
            end
        end
    end

    add_file(first_name, first_identity or first_name, first_text)
    local ok, problem = pcall(read_file)
    if not ok then
        if problem ~= FAILED then return { error = first_name .. ":0: the reader failed: " .. tostring(problem) } end
        return { error = error_text }
    end
    return { raw = raw, warn = warn_at, result = function()
        return { warnings = warnings, warnings_left_out = warnings_left_out }
    end }
end

-- The model -------------------------------------------------------------------------

-- a × b, or nil past what a symbol may take.
local function times(a, b)
    if a == nil or b == nil then return nil end
    local product = a * b
    if product > MOST_SYMBOL_BYTES then return nil end
    return product
end

local function elements_of(dimensions)
    local elements = 1
    for _, dimension in ipairs(dimensions) do
        elements = times(elements, dimension)
        if not elements then return nil end
    end
    return elements
end

local function by_name(items)
    local names = {}
    for _, item in ipairs(items) do
        if names[item.name] == nil then names[item.name] = item end  -- the first of a name wins
    end
    return names
end

local function stable_sort(list, less)
    for i, item in ipairs(list) do item.order_ = i end
    table.sort(list, function(a, b)
        if less(a, b) then return true end
        if less(b, a) then return false end
        return a.order_ < b.order_
    end)
end

local function build(parsed)
    local raw, warn = parsed.raw, parsed.warn
    local conversions = {}
    local tabs, vtabs, units = by_name(raw.tabs), by_name(raw.vtabs), by_name(raw.units)
    for _, method in ipairs(raw.methods) do
        local conversion = { name = method.name, unit = method.unit, kind = "identical" }
        if conversion.unit == "" and method.ref_unit and units[method.ref_unit] then
            conversion.unit = units[method.ref_unit].display
        end
        local what = "COMPU_METHOD " .. method.name
        local type = method.type
        local function missing_table(effect)
            return what .. ": " .. type .. " without a " .. (type == "TAB_VERB" and "COMPU_VTAB" or "COMPU_TAB")
                .. " (COMPU_TAB_REF " .. (method.table and (method.table .. " is not defined") or "missing") .. "); "
                .. effect
        end
        if type == "LINEAR" then
            if method.linear then
                conversion.kind, conversion.k = "linear", { method.linear[1], method.linear[2] }
            else
                conversion.kind = "unsupported"
                warn(method.file, method.pos, what .. ": LINEAR without COEFFS_LINEAR; its values are shown unscaled")
            end
        elseif type == "RAT_FUNC" then
            if method.coefficients then
                conversion.kind, conversion.k = "rational", method.coefficients
            else
                conversion.kind = "unsupported"
                warn(method.file, method.pos, what .. ": RAT_FUNC without COEFFS; its values are shown unscaled")
            end
        elseif type == "TAB_INTP" or type == "TAB_NOINTP" then
            local t = method.table and tabs[method.table]
            if t then
                conversion.kind = type == "TAB_INTP" and "interpolated" or "stepped"
                local points = {}
                for i, point in ipairs(t.points) do points[i] = { raw = point.raw, physical = point.physical } end
                stable_sort(points, function(a, b) return a.raw < b.raw end)
                conversion.points, conversion.default_physical = points, t.default_physical
            else
                conversion.kind = "unsupported"
                warn(method.file, method.pos, missing_table("its values are shown unscaled"))
            end
        elseif type == "TAB_VERB" then
            local t = method.table and vtabs[method.table]
            conversion.kind = (t and t.is_range) and "ranges" or "verbal"
            if t then
                local verbs = {}
                for i, verb in ipairs(t.verbs) do verbs[i] = { raw = verb.raw, text = verb.text } end
                stable_sort(verbs, function(a, b) return a.raw < b.raw end)
                conversion.verbs, conversion.ranges, conversion.default_text = verbs, t.ranges, t.default_text
            else
                conversion.verbs, conversion.ranges = {}, {}
                warn(method.file, method.pos, missing_table("its values have no text"))
            end
        elseif type == "FORM" then
            conversion.kind = "unsupported"
            warn(method.file, method.pos, what .. ": FORM formulas are not computed; its values are shown unscaled")
        end
        conversions[#conversions + 1] = conversion
    end
    local conversions_by_name = by_name(conversions)

    local function conversion_named(name, user, file, pos)
        if name == "NO_COMPU_METHOD" then return nil end
        local conversion = conversions_by_name[name]
        if not conversion then
            warn(file, pos, user .. ": COMPU_METHOD " .. name .. " is not defined; its values are shown unscaled")
        end
        return conversion
    end

    local function unit_of(raw_symbol, conversion)
        if raw_symbol.unit then return raw_symbol.unit end
        return conversion and conversion.unit or ""
    end

    local function from_measurement(m, symbol)
        symbol.kind, symbol.shape, symbol.datatype, symbol.dimensions = "measurement", "value", m.datatype, m.dimensions
        local elements = elements_of(m.dimensions)
        local size = times(elements, m.datatype.size)
        if not size then
            warn(m.file, m.pos, "MEASUREMENT " .. symbol.name .. ": more than 4 GiB of elements; left out")
            return false
        end
        symbol.elements, symbol.size = elements, size
        symbol.bit_mask, symbol.byte_order = m.bit_mask, m.byte_order
        symbol.conversion = conversion_named(m.conversion, "MEASUREMENT " .. symbol.name, m.file, m.pos)
        symbol.unit = unit_of(m, symbol.conversion)
        symbol.lower, symbol.upper = m.lower, m.upper
        symbol.readable = true
        return true
    end

    local layouts = by_name(raw.layouts)
    local function from_characteristic(c, symbol)
        local what = "CHARACTERISTIC " .. symbol.name
        local layout = layouts[c.layout]
        if not layout then
            warn(c.file, c.pos, what .. ": RECORD_LAYOUT " .. c.layout .. " is not defined; left out")
            return false
        end
        symbol.kind, symbol.shape = "characteristic", c.shape
        symbol.bit_mask, symbol.byte_order = c.bit_mask, c.byte_order
        symbol.conversion = conversion_named(c.conversion, what, c.file, c.pos)
        symbol.unit = unit_of(c, symbol.conversion)
        symbol.lower, symbol.upper, symbol.dimensions = c.lower, c.upper, c.dimensions
        -- Function values: one for a VALUE, the block's for a VAL_BLK or
        -- ASCII, the axes' points multiplied for a CURVE, MAP or cube.
        local axis_points = { 0, 0, 0, 0, 0 }
        local values = 1
        if c.shape == "block" or c.shape == "ascii" then
            values = #c.dimensions > 0 and elements_of(c.dimensions) or (c.number or 1)
        elseif c.shape ~= "value" then
            for axis = 1, 5 do
                local points = layout.fixed_points[axis] or c.axes[axis]
                if points then
                    axis_points[axis] = points
                    if values then values = times(values, points) end
                end
            end
        end
        local value_type
        local size = 0
        local too_large = values == nil
        for _, part in ipairs(layout.parts) do
            local bytes
            if part.kind == "values" then
                value_type = value_type or part.datatype
                bytes = times(values, part.datatype.size)
            elseif part.kind == "axis" then
                bytes = times(axis_points[part.axis], part.datatype.size)
            else
                bytes = part.bytes or times(part.count, part.datatype.size)
            end
            if not bytes or bytes > MOST_SYMBOL_BYTES - size then
                too_large = true
                break
            end
            size = size + bytes
        end
        if too_large then
            warn(c.file, c.pos, what .. ": more than 4 GiB; left out")
            return false
        end
        if not value_type then
            warn(c.file, c.pos, what .. ": RECORD_LAYOUT " .. c.layout .. " has no FNC_VALUES; left out")
            return false
        end
        symbol.size, symbol.datatype, symbol.elements = size, value_type, values
        -- Read where the record is only its function values; a CURVE or a MAP
        -- is named, not read.
        symbol.readable = (c.shape == "value" or c.shape == "block" or c.shape == "ascii")
            and size == values * value_type.size
        return true
    end

    local symbols = {}
    for _, m in ipairs(raw.measurements) do
        local symbol = { name = m.name, has_address = m.address ~= nil, address = m.address or 0,
                         extension = m.extension }
        if from_measurement(m, symbol) then symbols[#symbols + 1] = symbol end
    end
    for _, c in ipairs(raw.characteristics) do
        local symbol = { name = c.name, has_address = true, address = c.address, extension = c.extension }
        if from_characteristic(c, symbol) then symbols[#symbols + 1] = symbol end
    end

    -- INSTANCE of a TYPEDEF_STRUCTURE: a symbol per component, instance.component.
    local structures = by_name(raw.structures)
    local typedef_measurements = by_name(raw.typedef_measurements)
    local typedef_characteristics = by_name(raw.typedef_characteristics)
    local laid_out, warned_laid_out = 0, false
    local function warn_laid_out(name, file, pos)
        if warned_laid_out then return end
        warned_laid_out = true
        warn(file, pos, name .. ": more than " .. MOST_LAID_OUT .. " symbols laid out from structures; the rest are left out")
    end
    local function copy(t)
        local c = {}
        for k, v in pairs(t) do c[k] = v end
        return c
    end
    local function joined(a, b)
        local c = {}
        for _, v in ipairs(a) do c[#c + 1] = v end
        for _, v in ipairs(b) do c[#c + 1] = v end
        return c
    end
    local function expand(name, typedef_name, address, extension, dimensions, file, pos, level)
        if laid_out >= MOST_LAID_OUT then return warn_laid_out(name, file, pos) end
        if level > MOST_STRUCTURE_NESTING then
            warn(file, pos, name .. ": structures nested deeper than " .. MOST_STRUCTURE_NESTING
                .. " levels (does one contain itself?); left out")
            return
        end
        local structure = structures[typedef_name]
        if structure then
            local elements = elements_of(dimensions)
            if not elements then
                warn(file, pos, name .. ": an array of more than 4 Gi structures; left out")
                return
            end
            if #structure.components == 0 then return end
            for i = 0, elements - 1 do
                local element = #dimensions == 0 and name or (name .. "[" .. i .. "]")
                if laid_out >= MOST_LAID_OUT then return warn_laid_out(element, file, pos) end
                local base = address + i * structure.size
                for _, component in ipairs(structure.components) do
                    expand(element .. "." .. component.name, component.typedef, base + component.offset, extension,
                        component.dimensions, component.file, component.pos, level + 1)
                end
            end
            return
        end
        laid_out = laid_out + 1
        local symbol = { name = name, has_address = true, address = address, extension = extension }
        local made = false
        if typedef_measurements[typedef_name] then
            local m = copy(typedef_measurements[typedef_name])
            m.dimensions = joined(m.dimensions, dimensions)
            m.file, m.pos = file, pos
            made = from_measurement(m, symbol)
        elseif typedef_characteristics[typedef_name] then
            local c = copy(typedef_characteristics[typedef_name])
            if #dimensions > 0 then
                c.dimensions = joined(c.dimensions, dimensions)
                if c.shape == "value" then c.shape = "block" end
            end
            c.file, c.pos = file, pos
            made = from_characteristic(c, symbol)
        elseif not raw.other_typedefs[typedef_name] then
            warn(file, pos, name .. ": TYPEDEF " .. typedef_name .. " is not defined; left out")
        end
        if made then symbols[#symbols + 1] = symbol end
    end
    for _, instance in ipairs(raw.instances) do
        expand(instance.name, instance.typedef, instance.address, instance.extension, instance.dimensions,
            instance.file, instance.pos, 0)
    end

    local measurements = 0
    for _, symbol in ipairs(symbols) do
        if symbol.kind == "measurement" then measurements = measurements + 1 end
    end
    return {
        symbols = symbols,
        measurement_count = measurements,
        characteristic_count = #symbols - measurements,
        data_byte_order = raw.data_byte_order,
        xcp = raw.xcp,
    }
end

local M = {}

-- The A2L in `text`, named `name` in what it says; `identity` tells it from
-- the files it includes (its path made plain), `include` reads those.
function M.parse(text, name, include, identity)
    local parsed = parse(text, name, include, identity)
    if parsed.error then return { error = parsed.error } end
    local ok, model = pcall(build, parsed)
    if not ok then return { error = name .. ":0: the reader failed: " .. tostring(model) } end
    local result = parsed.result()
    result.model = model
    return result
end

M.DATATYPES = DATATYPES
M.parse_number = parse_number

return M
