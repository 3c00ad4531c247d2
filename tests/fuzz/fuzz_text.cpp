// Names and patterns reach these from folders and user input: none may crash
// or read past its text, and the natural order must stay antisymmetric.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orv_log.h"
#include "orv_str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Left and right halves at the first zero byte.
    const uint8_t *cut = (const uint8_t *)memchr(data ? (const void *)data : "", 0, size);
    // The bytes "ab", 0, "cd" give left "ab" and right "cd". Without a zero byte, left takes
    // everything and right is empty.
    size_t left_len = cut ? (size_t)(cut - data) : size;
    std::vector<char> left(data, data + left_len);
    std::vector<char> right(cut ? cut + 1 : data + size, data + size);
    // An empty half is passed as null with length 0, so the comparison and the UTF-8 check must
    // accept that pair.
    const char *l = left.empty() ? nullptr : left.data();
    const char *r = right.empty() ? nullptr : right.data();
    int a = str_natncasecmp(l, left.size(), r, right.size());
    int b = str_natncasecmp(r, right.size(), l, left.size());
    // Swapping the arguments must negate the result, and only -1, 0 and 1 are allowed.
    if (a != -b || a < -1 || a > 1)
        abort();
    orv_str_utf8_valid(l, left.size());

    std::string ls(left.begin(), left.end()), rs(right.begin(), right.end());
    // The calls below stop at a zero byte, so the strings are cut there. Only rs can still hold
    // one, as left ended at the first.
    ls = ls.substr(0, strnlen(ls.c_str(), ls.size()));
    rs = rs.substr(0, strnlen(rs.c_str(), rs.size()));
    wildmat(ls.c_str(), rs.c_str());
    wildmatcase(ls.c_str(), rs.c_str());

    // Joining with the same separator must restore the text exactly: "a,b" splits into "a" and "b"
    // and joins to "a,b" again.
    char **pieces = split(ls.c_str(), ",", 1);
    if (pieces) {
        char *joined = join(pieces, ",");
        if (!joined || ls != joined)
            abort();
        free(joined);
        free_split_result(&pieces);
    }
    char *replaced = str_replace(ls.c_str(), rs.c_str(), "{{x}}");
    if (replaced) {
        // With null for the variables, expansion must leave the text unchanged, including each
        // {{x}} just put in.
        ORV_STR *expanded = orv_str_template_expand(replaced, nullptr);
        if (!expanded || strcmp(expanded->data, replaced))
            abort();
        free_orvstr_nolog(&expanded);
        free(replaced);
    }
    ORV_STR *enc = orv_str_url_encode(ls.c_str());
    free_orvstr_nolog(&enc);
    int iv;
    long lv;
    long long llv;
    str_to_int(ls.c_str(), &iv, 0);
    str_to_long(ls.c_str(), &lv, 0);
    str_to_long_long(ls.c_str(), &llv, 0);
    // Trimming works inside the buffer it is given, so it gets a copy.
    std::string t = ls;
    trim_nocopy(t.data());
    return 0;
}
