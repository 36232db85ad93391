-- Runs the dissector's A2L reader over many texts in one tshark, for the
-- tests that hold it against the monitor's reader:
--
--   tshark -X lua_script:a2l_reader_check.lua -X lua_script1:FOLDER -X lua_script1:LIST -X lua_script1:OUT -r ANY
--
-- FOLDER: where a2l_text.lua, a2l_model.lua and a2l_reader.lua are. LIST: lines "NAME<tab>PATH", each text read from
-- PATH under the name NAME, its /include lines refused (as the monitor's
-- ParseA2lText without includes). OUT gets a line per text: "error: ..." or
-- "ok MEASUREMENTS CHARACTERISTICS", then " | warning" for each warning,
-- " | +N" for the warnings left out, " | NAME KIND EXT:ADDRESS SIZE ELEMENTS
-- DATATYPE READABLE unit=UNIT cm=CONVERSION" for each symbol and " | xcp ..."
-- for the settings of IF_DATA XCP and MOD_COMMON; and "seconds: S" with the
-- time each took (CPU) before it.

local folder, list_path, out_path = ...
-- The reader finds the modules that the build splices in before it as
-- globals (of _G itself: Wireshark gives each script an environment of its own).
_G.a2l_text = dofile(folder .. "/a2l_text.lua")
_G.a2l_model = dofile(folder .. "/a2l_model.lua")
local reader = dofile(folder .. "/a2l_reader.lua")

local function read(path)
    local file = assert(io.open(path, "rb"))
    local text = file:read("*a")
    file:close()
    return text
end

local out = assert(io.open(out_path, "wb"))
for line in read(list_path):gmatch("[^\n]+") do
    local name, path = line:match("^(.-)\t(.*)$")
    local text = read(path)
    local started = os.clock()
    local result = reader.parse(text, name, nil)
    local seconds = os.clock() - started
    local shown
    if result.error then
        shown = "error: " .. result.error
    else
        local parts = { "ok " .. result.model.measurement_count .. " " .. result.model.characteristic_count }
        for _, warning in ipairs(result.warnings) do parts[#parts + 1] = warning end
        if result.warnings_left_out > 0 then parts[#parts + 1] = "+" .. result.warnings_left_out end
        for _, symbol in ipairs(result.model.symbols) do
            parts[#parts + 1] = string.format("%s %s %s:%s %.0f %.0f %s %s unit=%s cm=%s", symbol.name, symbol.kind,
                symbol.extension, symbol.has_address and string.format("%.0f", symbol.address) or "-", symbol.size,
                symbol.elements, symbol.datatype.name, symbol.readable and "read" or "named",
                symbol.unit, symbol.conversion and (symbol.conversion.name .. "/" .. symbol.conversion.kind) or "-")
        end
        local x = result.model.xcp
        parts[#parts + 1] = string.format("xcp id=%s ts=%s order=%s granularity=%s data=%s",
            tostring(x.identification), x.timestamp and (x.timestamp.size .. "," .. x.timestamp.unit .. ","
            .. x.timestamp.ticks) or "-", tostring(x.byte_order), tostring(x.granularity),
            tostring(result.model.data_byte_order))
        shown = table.concat(parts, " | ")
    end
    out:write(string.format("seconds: %.3f\n", seconds), (shown:gsub("\n", "\\n")), "\n")
end
out:close()
