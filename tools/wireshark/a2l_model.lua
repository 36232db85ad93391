-- An A2L's model from what the dissector's reader (a2l_reader.lua) read of
-- its blocks, as the monitor's ModelBuilder makes it: conversions with their
-- tables, and a symbol per MEASUREMENT, CHARACTERISTIC (sized by its
-- RECORD_LAYOUT) and component of an INSTANCE of a TYPEDEF_STRUCTURE; what
-- cannot be resolved is warned about and left unscaled or out.
--
-- build(raw, warn) returns { symbols, measurement_count, characteristic_count,
-- data_byte_order, xcp }; warn(file, pos, message) keeps a warning.
--
-- Spliced into tamsel.lua by the build, as the body of a function.

local MOST_LAID_OUT = 1000000
local MOST_STRUCTURE_NESTING = 16
local MOST_SYMBOL_BYTES = 2 ^ 32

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

local function build(raw, warn)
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
        warn(file, pos, name .. ": more than " .. MOST_LAID_OUT
            .. " symbols laid out from structures; the rest are left out")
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

return { build = build }
