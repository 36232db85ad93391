-- What the A2L reader of the dissector (a2l_reader.lua) takes of an A2L's
-- text below its grammar: the encodings it comes in, its numbers, its lines,
-- the value of a string token, and the pattern of a token.
--
-- Spliced into tamsel.lua by the build, as the body of a function.

-- Lua 5.2 and later take a zero byte in a pattern; 5.1 takes %z (and fails
-- on the zero byte).
local zero_in_patterns, zero_found = pcall(string.find, "\0", "[\0]")
local ZERO = (zero_in_patterns and zero_found) and "\0" or "%z"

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
        local code = big and (((b1 * 256 + b2) * 256 + b3) * 256 + b4) or (((b4 * 256 + b3) * 256 + b2) * 256 + b1)
        out[#out + 1] = utf8_of(code)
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
-- A string token keeps its escapes until text_value undoes them.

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

local M = {}
M.as_utf8 = as_utf8
M.parse_unsigned = parse_unsigned
M.parse_number = parse_number
M.line_finder = line_finder
M.text_value = text_value
M.TOKEN = TOKEN
return M
