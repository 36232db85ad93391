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
-- Its text below the grammar is a2l_text's, the model a2l_model's: spliced
-- before it into tamsel.lua by the build, as the bodies of functions (or,
-- run alone, globals of those names).

local as_utf8, parse_unsigned, parse_number = a2l_text.as_utf8, a2l_text.parse_unsigned, a2l_text.parse_number
local line_finder, text_value, TOKEN = a2l_text.line_finder, a2l_text.text_value, a2l_text.TOKEN

local MOST_NESTING = 64
local MOST_INCLUDE_DEPTH = 8
local MOST_INCLUDES = 256
local MOST_BYTES = 2 ^ 30
local MOST_WARNINGS = 100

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
        local named = '/include "' .. written .. '"'
            .. ((name == nil or name == written) and "" or (" (" .. name .. ")"))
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
                    .. '" includes a file that is being read already: ' .. table.concat(chain, " -> ") .. " -> "
                    .. name)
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
        if depth >= MOST_NESTING then
            fail_at(at_file, at_pos, "blocks nested deeper than " .. MOST_NESTING .. " levels")
        end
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
                fail("the file ends inside /begin " .. opening .. " (line " .. line_of(opening_file, opening_pos)
                    .. ")")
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
            fail(where("Type") .. " needs VALUE, CURVE, MAP, CUBOID, CUBE_4, CUBE_5, VAL_BLK or ASCII, not '" .. type
                .. "'")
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
                if kind ~= "word" or is_block_word(text) then
                    fail_at(begin_file, begin_pos, "/begin needs a block name")
                end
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

local M = {}

-- The A2L in `text`, named `name` in what it says; `identity` tells it from
-- the files it includes (its path made plain), `include` reads those.
function M.parse(text, name, include, identity)
    local parsed = parse(text, name, include, identity)
    if parsed.error then return { error = parsed.error } end
    local ok, model = pcall(a2l_model.build, parsed.raw, parsed.warn)
    if not ok then return { error = name .. ":0: the reader failed: " .. tostring(model) } end
    local result = parsed.result()
    result.model = model
    return result
end

M.DATATYPES = DATATYPES

return M
