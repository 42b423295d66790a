// The Lua scripts that Redis runs for the shared coordination state, each one atomic.
//
// Key layout under the namespace prefix P ("NAMESPACE:"):
//   P q:g:N, P q:s:N           global message queue N, inter-line service queue N (lists of
//                              stored messages, front first); with ":o" their order columns,
//                              with ":v" a version bumped by every change
//   P acd:g                    hash: ACD group name -> "lastTouched|ownerInstance|ownerLine"
//   P acd:q:NAME               list: the group's messages; P acd:v the ACD list's version
//   P shm:i, P shm:s, P shm:f  hashes: the global shared memory's three tables
//   P reply:INSTANCE:LINE      list: inter-line call replies for a line of one server
//   P held:INSTANCE            hash: line -> "qTOKEN\nQUEUEKEY\nMESSAGE" or
//                              "aTOKEN\nGROUP\nMESSAGE", the message each line of that
//                              server has taken last and the token of that take
//   P alive:INSTANCE           the server's heartbeat (its line count), expiring after the lease
//   P servers                  set of the server instances that have beaten
#pragma once

namespace coord::scripts {

// KEYS: list. ARGV: limit, stored message. -1 when the queue is sorted (the caller adds it
// by the general path), 0 when full, else the new length.
inline constexpr const char* kAdd = R"lua(
if redis.call('EXISTS', KEYS[1] .. ':o') == 1 then return -1 end
local limit = tonumber(ARGV[1])
if limit ~= 0 and redis.call('LLEN', KEYS[1]) > limit then return 0 end
local n = redis.call('RPUSH', KEYS[1], ARGV[2])
redis.call('INCR', KEYS[1] .. ':v')
return n
)lua";

// KEYS: list, held hash. ARGV: held field ('' none), held kind. The front message, which
// becomes the line's held one; nil when empty (the line then holds nothing).
inline constexpr const char* kPopFront = R"lua(
local m = redis.call('LPOP', KEYS[1])
if not m then
  if ARGV[1] ~= '' then redis.call('HDEL', KEYS[2], ARGV[1]) end
  return false
end
redis.call('INCR', KEYS[1] .. ':v')
if ARGV[1] ~= '' then redis.call('HSET', KEYS[2], ARGV[1], ARGV[2] .. '\n' .. KEYS[1] .. '\n' .. m) end
return m
)lua";

// KEYS: list. The number removed.
inline constexpr const char* kRemoveAll = R"lua(
local n = redis.call('LLEN', KEYS[1])
if n > 0 then
  redis.call('DEL', KEYS[1])
  redis.call('INCR', KEYS[1] .. ':v')
end
return n
)lua";

// KEYS: list. {version, order columns, messages...}
inline constexpr const char* kReadQueue = R"lua(
local out = {redis.call('GET', KEYS[1] .. ':v') or '0', redis.call('GET', KEYS[1] .. ':o') or ''}
local items = redis.call('LRANGE', KEYS[1], 0, -1)
for i = 1, #items do out[#out + 1] = items[i] end
return out
)lua";

// KEYS: list, held hash. ARGV: expected version, order columns, held field, held value
// ('' drop the line's held message), messages... 0 when the version moved (nothing done).
inline constexpr const char* kWriteQueue = R"lua(
if (redis.call('GET', KEYS[1] .. ':v') or '0') ~= ARGV[1] then return 0 end
redis.call('DEL', KEYS[1])
for i = 5, #ARGV, 1000 do
  redis.call('RPUSH', KEYS[1], unpack(ARGV, i, math.min(i + 999, #ARGV)))
end
if ARGV[2] == '' then redis.call('DEL', KEYS[1] .. ':o') else redis.call('SET', KEYS[1] .. ':o', ARGV[2]) end
redis.call('INCR', KEYS[1] .. ':v')
if ARGV[3] ~= '' then
  if ARGV[4] == '' then redis.call('HDEL', KEYS[2], ARGV[3]) else redis.call('HSET', KEYS[2], ARGV[3], ARGV[4]) end
end
return 1
)lua";

// KEYS: ACD version, ACD groups hash. ARGV: group list prefix.
// {version, now (ms, 32 bits), group count, then per group: name, meta, n, messages...}
inline constexpr const char* kReadAcd = R"lua(
local t = redis.call('TIME')
local now = (tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)) % 4294967296
local out = {redis.call('GET', KEYS[1]) or '0', string.format('%d', now)}
local g = redis.call('HGETALL', KEYS[2])
out[3] = tostring(#g / 2)
for i = 1, #g, 2 do
  out[#out + 1] = g[i]
  out[#out + 1] = g[i + 1]
  local items = redis.call('LRANGE', ARGV[1] .. g[i], 0, -1)
  out[#out + 1] = tostring(#items)
  for j = 1, #items do out[#out + 1] = items[j] end
end
return out
)lua";

// KEYS: ACD version, ACD groups hash, held hash. ARGV: expected version, group list prefix,
// held field, held value ('' drop), group count, then per changed group: name, meta ('' the
// group goes), n, messages... 0 when the version moved.
inline constexpr const char* kWriteAcd = R"lua(
if (redis.call('GET', KEYS[1]) or '0') ~= ARGV[1] then return 0 end
local i = 6
for g = 1, tonumber(ARGV[5]) do
  local name, meta, n = ARGV[i], ARGV[i + 1], tonumber(ARGV[i + 2])
  i = i + 3
  local key = ARGV[2] .. name
  redis.call('DEL', key)
  if meta == '' then
    redis.call('HDEL', KEYS[2], name)
  else
    redis.call('HSET', KEYS[2], name, meta)
    for j = 0, n - 1 do redis.call('RPUSH', key, ARGV[i + j]) end
  end
  i = i + n
end
redis.call('INCR', KEYS[1])
if ARGV[3] ~= '' then
  if ARGV[4] == '' then redis.call('HDEL', KEYS[3], ARGV[3]) else redis.call('HSET', KEYS[3], ARGV[3], ARGV[4]) end
end
return 1
)lua";

// KEYS: servers set, ACD version, ACD groups hash. ARGV: prefix P, ACD group list prefix.
// For every server whose heartbeat has lapsed: the messages its lines held go back to the
// front of their queues, the ACD messages it put in go, its ACD ownerships are forgotten.
// The number of servers found gone.
inline constexpr const char* kReap = R"lua(
local dead, any = {}, false
for _, s in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  if redis.call('EXISTS', ARGV[1] .. 'alive:' .. s) == 0 then dead[s] = true any = true end
end
if not any then return 0 end
local acdChanged = false
local gone = 0
for s, _ in pairs(dead) do
  gone = gone + 1
  local held = redis.call('HGETALL', ARGV[1] .. 'held:' .. s)
  for i = 2, #held, 2 do
    local v = held[i]
    local a = string.find(v, '\n', 1, true)
    local b = a and string.find(v, '\n', a + 1, true)
    if b then
      local kind, where, m = string.sub(v, 1, a - 1), string.sub(v, a + 1, b - 1), string.sub(v, b + 1)
      if string.sub(kind, 1, 1) == 'a' then
        redis.call('LPUSH', ARGV[2] .. where, m)
        redis.call('HSETNX', KEYS[3], where, '0||-1')
        acdChanged = true
      else
        redis.call('LPUSH', where, m)
        redis.call('INCR', where .. ':v')
      end
    end
  end
  redis.call('DEL', ARGV[1] .. 'held:' .. s)
  redis.call('SREM', KEYS[1], s)
end
local g = redis.call('HGETALL', KEYS[3])
for i = 1, #g, 2 do
  local name, meta = g[i], g[i + 1]
  local key = ARGV[2] .. name
  local items = redis.call('LRANGE', key, 0, -1)
  local keep, dropped = {}, false
  for _, m in ipairs(items) do
    local sep = string.find(m, '\30', 1, true)
    if sep and dead[string.sub(m, 1, sep - 1)] then dropped = true else keep[#keep + 1] = m end
  end
  local p1 = string.find(meta, '|', 1, true)
  local p2 = p1 and string.find(meta, '|', p1 + 1, true)
  local newMeta = meta
  if p2 and dead[string.sub(meta, p1 + 1, p2 - 1)] then newMeta = string.sub(meta, 1, p1) .. '|-1' end
  if dropped then
    redis.call('DEL', key)
    acdChanged = true
    if #keep == 0 then
      redis.call('HDEL', KEYS[3], name)
    else
      for j = 1, #keep do redis.call('RPUSH', key, keep[j]) end
    end
  end
  if newMeta ~= meta and not (dropped and #keep == 0) then
    redis.call('HSET', KEYS[3], name, newMeta)
    acdChanged = true
  end
end
if acdChanged then redis.call('INCR', KEYS[2]) end
return gone
)lua";

// KEYS: table hash. ARGV: field, value. The table's size.
inline constexpr const char* kShmSet = R"lua(
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2])
return redis.call('HLEN', KEYS[1])
)lua";

// KEYS: table hash. ARGV: field. {size, value}, or nil when absent.
inline constexpr const char* kShmGet = R"lua(
local v = redis.call('HGET', KEYS[1], ARGV[1])
if not v then return false end
return {redis.call('HLEN', KEYS[1]), v}
)lua";

// KEYS: table hash. ARGV: field, new value. {size, old value}, or nil when absent.
inline constexpr const char* kShmExchange = R"lua(
local v = redis.call('HGET', KEYS[1], ARGV[1])
if not v then return false end
redis.call('HSET', KEYS[1], ARGV[1], ARGV[2])
return {redis.call('HLEN', KEYS[1]), v}
)lua";

// KEYS: table hash. ARGV: field, expected value, new value. 1 stored, 0 the value had
// changed meanwhile, -1 absent.
inline constexpr const char* kShmReplace = R"lua(
local v = redis.call('HGET', KEYS[1], ARGV[1])
if not v then return -1 end
if v ~= ARGV[2] then return 0 end
redis.call('HSET', KEYS[1], ARGV[1], ARGV[3])
return 1
)lua";

// KEYS: table hash. ARGV: field, amount (an integer). Adds the amount to a stored integer
// when the sum stays within 32 bits: {0, new value}; {1, stored value} when the stored
// value is not an integer or the sum would leave the range (the caller then adds by the
// script's own rules); {-1} when absent.
inline constexpr const char* kShmAddInt = R"lua(
local v = redis.call('HGET', KEYS[1], ARGV[1])
if not v then return {-1} end
if string.len(v) ~= 5 or string.sub(v, 1, 1) ~= 'I' then return {1, v} end
local b1, b2, b3, b4 = string.byte(v, 2, 5)
local n = b1 + b2 * 256 + b3 * 65536 + b4 * 16777216
if n >= 2147483648 then n = n - 4294967296 end
local r = n + tonumber(ARGV[2])
if r > 2147483647 or r < -2147483648 then return {1, v} end
if r < 0 then r = r + 4294967296 end
local out = 'I' .. string.char(r % 256, math.floor(r / 256) % 256, math.floor(r / 65536) % 256,
  math.floor(r / 16777216) % 256)
redis.call('HSET', KEYS[1], ARGV[1], out)
return {0, out}
)lua";

// KEYS: held hash, ACD groups hash, ACD version. ARGV: field, kind with token, ACD group
// list prefix. Gives the held message back to the front of its queue when it carries that
// token; 1 when it did.
inline constexpr const char* kRestoreHeld = R"lua(
local v = redis.call('HGET', KEYS[1], ARGV[1])
if not v then return 0 end
local a = string.find(v, '\n', 1, true)
local b = a and string.find(v, '\n', a + 1, true)
if not b or string.sub(v, 1, a - 1) ~= ARGV[2] then return 0 end
local where, m = string.sub(v, a + 1, b - 1), string.sub(v, b + 1)
if string.sub(ARGV[2], 1, 1) == 'a' then
  redis.call('LPUSH', ARGV[3] .. where, m)
  redis.call('HSETNX', KEYS[2], where, '0||-1')
  redis.call('INCR', KEYS[3])
else
  redis.call('LPUSH', where, m)
  redis.call('INCR', where .. ':v')
end
redis.call('HDEL', KEYS[1], ARGV[1])
return 1
)lua";

// KEYS: reply list. ARGV: message, seconds to keep. The list's length.
inline constexpr const char* kPushReply = R"lua(
local n = redis.call('RPUSH', KEYS[1], ARGV[1])
redis.call('EXPIRE', KEYS[1], tonumber(ARGV[2]))
return n
)lua";

}  // namespace coord::scripts
