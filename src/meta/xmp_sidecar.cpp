/* XMP sidecars and embedded packets through libxml2's tree interface.
   Parsing never touches the network and never expands entities: texts are
   gathered from text nodes only, so an entity reference stays unexpanded. */
#include "meta/xmp_sidecar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include "orv_files.h"
#include "orv_log.h"
#include "vrel_version.h"

namespace {

// Properties are matched by comparing these strings byte for byte, so a lost trailing slash or '#'
// would make the ones already in a file unfindable.
const char *const NS_X = "adobe:ns:meta/";
const char *const NS_RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const char *const NS_DC = "http://purl.org/dc/elements/1.1/";
const char *const NS_XMP = "http://ns.adobe.com/xap/1.0/";
const char *const NS_RIGHTS = "http://ns.adobe.com/xap/1.0/rights/";
const char *const NS_PS = "http://ns.adobe.com/photoshop/1.0/";
const char *const NS_EXIF = "http://ns.adobe.com/exif/1.0/";
const char *const NS_IPTC = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
const char *const NS_LR = "http://ns.adobe.com/lightroom/1.0/";
/* Our own record of the fields we wrote, so that a field the user clears here
   is cleared in the file while another program's field stays. */
const char *const NS_VREL = "urn:x-vantrel:xmp:1/";

// Size of the descs arrays that collect fills; it stops at this count, which is what keeps its
// writes inside them.
const int MAX_DESCRIPTIONS = 16;
const int MAX_FLAT = 128;
const size_t MAX_EXISTING = 64u << 20; /* a sidecar bigger than this is not read */
// Indexed by label number minus one: label 1 is "Red" and label 5 is "Purple". The order therefore
// fixes what a label number means in the file.
const char *const label_names[5] = {"Red", "Yellow", "Green", "Blue", "Purple"};

inline const xmlChar *X(const char *s)
{
    return (const xmlChar *)s;
}

// Gives the prefix to declare when a namespace is not yet in scope; lookups go by URI, so a file
// that binds another prefix still works. A URI missing from the table gets "ns".
const char *prefix_of(const char *uri)
{
    struct P {
        const char *uri, *prefix;
    };
    static const P table[] = {{NS_RDF, "rdf"},     {NS_DC, "dc"},     {NS_XMP, "xmp"},   {NS_RIGHTS, "xmpRights"},
                              {NS_PS, "photoshop"}, {NS_EXIF, "exif"}, {NS_IPTC, "Iptc4xmpCore"}, {NS_LR, "lr"},
                              {NS_VREL, "vrel"}};
    for (const P &p : table)
        if (strcmp(p.uri, uri) == 0)
            return p.prefix;
    return "ns";
}

// Every parse or new document passes through here, and call_once makes concurrent first calls wait
// until the library is initialised.
void init_once()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Returns a tree the caller must free, or null when the bytes do not parse. Dropping blank nodes
// also lets the dump in xmp_sidecar_merge indent the tree afresh.
xmlDocPtr parse(const char *bytes, size_t len, const char *name)
{
    init_once();
    // xmlReadMemory takes an int length; a larger value would not survive the cast below.
    if (len > 2147483647u)
        return nullptr;
    /* No NOENT (entities stay references), no DTD loading, no network. */
    return xmlReadMemory(bytes, (int)len, name, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS);
}

// Owns the tree on every way out of a function. xmlFreeDoc accepts null, so a guard may start
// empty and be filled later, as in xmp_sidecar_merge. Node pointers into the tree die with it.
struct DocGuard {
    xmlDocPtr doc;
    ~DocGuard() { xmlFreeDoc(doc); }
};

// The type test must come before n->ns: a parent may be the document node, whose structure has no
// such field. Null and elements without a namespace answer false.
bool is(xmlNodePtr n, const char *uri, const char *name)
{
    return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href && strcmp((const char *)n->ns->href, uri) == 0 &&
           strcmp((const char *)n->name, name) == 0;
}

// Walks depth first in document order, so an outer description is stored before those nested in
// its property values. xmp_sidecar_merge depends on that order when it removes properties
// backwards.
void collect(xmlNodePtr n, xmlNodePtr *out, int *count)
{
    for (; n && *count < MAX_DESCRIPTIONS; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        if (is(n, NS_RDF, "Description"))
            out[(*count)++] = n;
        // Descends into a description too, since property values can hold further descriptions.
        // The loop tests the count again after each return, so the limit holds across all levels.
        collect(n->children, out, count);
    }
}

// out needs room for MAX_DESCRIPTIONS entries. Callers take an answer of 0 to mean that
// well-formed XML is not XMP.
int descriptions(xmlDocPtr doc, xmlNodePtr *out)
{
    int count = 0;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root)
        collect(root, out, &count);
    return count;
}

/* Text of the text and CDATA nodes below n, entity references left out. */
void text_of(xmlNodePtr n, std::string &out)
{
    for (xmlNodePtr c = n->children; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += (const char *)c->content;
        else if (c->type == XML_ELEMENT_NODE)
            text_of(c, out);
    }
}

std::string text_of(xmlNodePtr n)
{
    std::string s;
    text_of(n, s);
    return s;
}

// max counts bytes, not characters.
std::string cut(std::string s, size_t max)
{
    if (s.size() > max)
        s.resize(max);
    return s;
}

xmlNodePtr first_child(xmlNodePtr parent, const char *uri, const char *name)
{
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (is(c, uri, name))
            return c;
    return nullptr;
}

// Searches depth first through elements of every kind, so an entry is found even when it is
// wrapped deeper than directly below its container.
xmlNodePtr first_li(xmlNodePtr n)
{
    for (xmlNodePtr c = n->children; c; c = c->next) {
        if (is(c, NS_RDF, "li"))
            return c;
        if (c->type == XML_ELEMENT_NODE)
            if (xmlNodePtr li = first_li(c))
                return li;
    }
    return nullptr;
}

/* One text property of a description: attribute, container entry or text. */
bool read_property(xmlNodePtr desc, const char *uri, const char *name, std::string &out)
{
    // The attribute form is tried first; an empty attribute does not count and the element form
    // gets its turn. On a false answer out may have been emptied, so callers must go by the return
    // value.
    for (xmlAttrPtr a = desc->properties; a; a = a->next)
        if (a->ns && a->ns->href && strcmp((const char *)a->ns->href, uri) == 0 && strcmp((const char *)a->name, name) == 0) {
            // The cast works because xmlAttr begins with the same fields as xmlNode and text_of
            // reads nothing of it but children.
            std::string v = cut(text_of((xmlNodePtr)a), 1023);
            if (!v.empty()) {
                out = v;
                return true;
            }
            break;
        }
    xmlNodePtr el = first_child(desc, uri, name);
    if (!el)
        return false;
    for (xmlNodePtr c = el->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || !c->ns || !c->ns->href || strcmp((const char *)c->ns->href, NS_RDF) != 0)
            continue;
        // The first entry found decides: of an Alt with several languages only the first is read,
        // and an empty first entry means no value even if later ones have text.
        if (xmlNodePtr li = first_li(c)) {
            out = cut(text_of(li), 1023);
            return !out.empty();
        }
    }
    std::string v = text_of(el);
    // Text made of nothing but white space counts as missing; otherwise it is handed over
    // untrimmed.
    if (v.find_first_not_of(" \t\r\n") == std::string::npos)
        return false;
    out = v;
    return true;
}

/* The rdf:li texts of the containers inside every element child of the property. */
void for_each_li(xmlNodePtr desc, const char *uri, const char *name, void (*fn)(const std::string &, void *), void *user)
{
    // Unlike read_property this visits repeated elements of the same name and every entry in them.
    // The attribute form is not looked at, and empty entries are passed on as well.
    for (xmlNodePtr el = desc->children; el; el = el->next) {
        if (!is(el, uri, name))
            continue;
        for (xmlNodePtr c = el->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            for (xmlNodePtr li = c->children; li; li = li->next)
                if (is(li, NS_RDF, "li"))
                    fn(text_of(li), user);
        }
    }
}

/* ---- building ---- */

xmlNsPtr namespace_at(xmlDocPtr doc, xmlNodePtr target, const char *uri)
{
    // Reuses a declaration already in scope, whatever its prefix, and otherwise declares one on
    // target. xmlNewNs answers null when target itself already binds that prefix to another URI.
    xmlNsPtr ns = xmlSearchNsByHref(doc, target, X(uri));
    if (!ns)
        ns = xmlNewNs(target, X(uri), X(prefix_of(uri)));
    return ns;
}

// Appends properties to target. A namespace that cannot be had skips just that property, while a
// failed node creation sets failed, which xmp_sidecar_merge tests once after the last property
// instead of after each call.
struct Builder {
    xmlDocPtr doc;
    xmlNodePtr target;
    bool failed = false;

    xmlNsPtr ns(const char *uri) { return namespace_at(doc, target, uri); }

    void simple(const char *uri, const char *name, const char *text)
    {
        xmlNsPtr n = ns(uri);
        if (!n)
            return; /* the prefix is taken there: the property is left out */
        // xmlNewTextChild escapes its text, so "A & B" is stored literally; xmlNewChild would read
        // '&' as the start of an entity reference.
        if (!xmlNewTextChild(target, n, X(name), X(text)))
            failed = true;
    }

    /* kind: "Alt" (with xml:lang x-default), "Seq" or "Bag". */
    void container(const char *uri, const char *name, const char *kind, const char *const *items, int n)
    {
        // Both namespaces are fetched before any node is made, so a skipped property leaves no
        // empty element behind.
        xmlNsPtr pns = ns(uri), rdf = ns(NS_RDF);
        if (!pns || !rdf)
            return;
        xmlNodePtr prop = xmlNewChild(target, pns, X(name), nullptr);
        xmlNodePtr box = prop ? xmlNewChild(prop, rdf, X(kind), nullptr) : nullptr;
        if (!box) {
            failed = true;
            return;
        }
        for (int i = 0; i < n; i++) {
            xmlNodePtr li = xmlNewTextChild(box, rdf, X("li"), X(items[i]));
            if (!li) {
                failed = true;
                return;
            }
            if (strcmp(kind, "Alt") == 0)
                xmlNodeSetLang(li, X("x-default"));
        }
    }

    void one(const char *uri, const char *name, const char *kind, const char *text)
    {
        container(uri, name, kind, &text, 1);
    }
};

struct Prop {
    const char *uri, *name;
};

// Removes the attribute form and every element of that name, so duplicates go too and the value
// written afterwards is the only one in this description.
void remove_property(xmlNodePtr desc, const Prop &p)
{
    for (xmlAttrPtr a = desc->properties; a;) {
        // The successor is read before the removal, which frees the attribute; the element loop
        // below does the same.
        xmlAttrPtr next = a->next;
        if (a->ns && a->ns->href && strcmp((const char *)a->ns->href, p.uri) == 0 && strcmp((const char *)a->name, p.name) == 0)
            xmlRemoveProp(a);
        a = next;
    }
    for (xmlNodePtr c = desc->children; c;) {
        xmlNodePtr next = c->next;
        if (is(c, p.uri, p.name)) {
            // xmlFreeNode does not detach a node from its neighbours, so unlinking has to come
            // first.
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        c = next;
    }
}

// Index into held_names and the on, held, clear and after arrays. A new field must take the same
// position here, in held_names and in the initialiser of on.
enum {
    F_TITLE,
    F_CAPTION,
    F_CREATOR,
    F_RIGHTS,
    F_LOCATION,
    F_CITY,
    F_STATE,
    F_COUNTRY,
    F_KEYWORDS,
    F_CAPTURED,
    F_RATING,
    F_LABEL,
    FIELD_COUNT
};
// These words are stored in sidecars. Renaming one makes files written earlier lose their record
// of that field, and a word with a space in it would be split by read_held.
const char *const held_names[FIELD_COUNT] = {"title", "caption",  "creator",  "rights", "location", "city",
                                             "state", "country", "keywords", "captured", "rating", "label"};

/* Adds the fields named in a description's record of what we wrote. */
void read_held(xmlNodePtr desc, bool *held)
{
    // Only sets flags, so calling it for several descriptions gives the union of their records.
    // For example "title rating" sets held[F_TITLE] and held[F_RATING]; unknown words and the
    // empty words between double spaces match nothing.
    std::string v;
    if (!read_property(desc, NS_VREL, "Held", v))
        return;
    size_t at = 0;
    while (at < v.size()) {
        size_t end = v.find(' ', at);
        if (end == std::string::npos)
            end = v.size();
        std::string word = v.substr(at, end - at);
        for (int k = 0; k < FIELD_COUNT; k++)
            if (word == held_names[k])
                held[k] = true;
        at = end + 1;
    }
}

// The inverse of read_held: words joined by single spaces, in enum order. With nothing held the
// result is empty and no record is written.
std::string held_list(const bool *held)
{
    std::string s;
    for (int k = 0; k < FIELD_COUNT; k++)
        if (held[k]) {
            if (!s.empty())
                s += ' ';
            s += held_names[k];
        }
    return s;
}

// Limits the rating to 0..5, so -1 becomes 0 and 7 becomes 5. xmp_sidecar_merge relies on this to
// write it as a single digit.
int effective_rating(int r)
{
    return r <= 0 ? 0 : r > 5 ? 5 : r;
}

} // namespace

int xmp_sidecar_available(void)
{
    return 1;
}

// The suffix is added to the full name: "a.jpg" gives "a.jpg.xmp", so photos that differ only in
// extension keep separate sidecars. When the path does not fit, -1 is returned and buf holds a
// cut-off path that must not be used.
int xmp_sidecar_path(const char *photo, char *buf, size_t size)
{
    if (!photo || !buf || size == 0)
        return -1;
    int n = snprintf(buf, size, "%s.xmp", photo);
    return n < 0 || (size_t)n >= size ? -1 : 0;
}

const char *xmp_sidecar_strerror(int code)
{
    switch (code) {
    case XMP_OK:
        return "ok";
    case XMP_EARG:
        return "bad argument";
    case XMP_ENOLIB:
        return "built without libxml2";
    case XMP_ENOTXMP:
        return "the file there is not XMP, left alone";
    case XMP_EWRITE:
        return "the file could not be written";
    case XMP_ENOMEM:
        return "out of memory";
    default:
        return "unknown error";
    }
}

// Edits the parsed tree in place, so properties outside our fields survive. It decides per field
// what to clear, removes that from all descriptions found, then writes the current values into the
// first one. Null or empty input starts a new document. On success the caller releases *out with
// free(); on failure after the argument check it is null.
int xmp_sidecar_merge(const char *existing, size_t len, const XMP_SIDECAR_FIELDS *f, char **out, size_t *out_len)
{
    if (!f || !out)
        return XMP_EARG;
    *out = nullptr;
    DocGuard g{nullptr};
    xmlNodePtr descs[MAX_DESCRIPTIONS];
    int nd = 0;
    xmlNodePtr target = nullptr;
    if (existing && len > 0) {
        g.doc = parse(existing, len, "sidecar.xmp");
        if (!g.doc)
            return XMP_ENOTXMP;
        nd = descriptions(g.doc, descs);
        if (nd == 0)
            return XMP_ENOTXMP;
        target = descs[0];
    } else {
        init_once();
        g.doc = xmlNewDoc(X("1.0"));
        xmlNodePtr root = g.doc ? xmlNewNode(nullptr, X("xmpmeta")) : nullptr;
        if (!root)
            return XMP_ENOMEM;
        // Attached before anything else can fail, so that the guard frees the root along with the
        // document.
        xmlDocSetRootElement(g.doc, root);
        xmlNsPtr x = xmlNewNs(root, X(NS_X), X("x"));
        if (!x)
            return XMP_ENOMEM;
        xmlSetNs(root, x);
        char tk[128];
        snprintf(tk, sizeof(tk), "%s %s", VREL_PRODUCT_NAME, VREL_VERSION_TEXT);
        // Given a null namespace, xmlNewChild lets the child inherit x from its parent. The rdf
        // declaration needs an existing element to sit on, so xmlSetNs replaces the inherited
        // namespace afterwards.
        xmlNodePtr rdf_root = xmlNewNsProp(root, x, X("xmptk"), X(tk)) ? xmlNewChild(root, nullptr, X("RDF"), nullptr) : nullptr;
        xmlNsPtr rdf = rdf_root ? xmlNewNs(rdf_root, X(NS_RDF), X("rdf")) : nullptr;
        if (!rdf)
            return XMP_ENOMEM;
        xmlSetNs(rdf_root, rdf);
        target = xmlNewChild(rdf_root, rdf, X("Description"), nullptr);
        if (!target || !xmlNewNsProp(target, rdf, X("about"), X("")))
            return XMP_ENOMEM;
        descs[0] = target;
        nd = 1;
    }

    const METADATA *m = f->metadata;
    auto has = [](const char *s) { return s && s[0]; };
    /* What the caller holds now, field by field (the order of held_names). */
    bool on[FIELD_COUNT] = {m && has(m->title), m && has(m->caption), m && has(m->artist), m && has(m->copyright),
                            m && has(m->location), m && has(m->city), m && has(m->state), m && has(m->country),
                            m && m->keyword_count > 0, m && m->captured != 0, false, false};
    int rating = effective_rating(f->rating);
    on[F_RATING] = rating > 0;
    on[F_LABEL] = f->label >= 1 && f->label <= 5;
    bool held[FIELD_COUNT] = {};
    for (int i = 0; i < nd; i++)
        read_held(descs[i], held);
    /* A field we wrote before and the caller no longer holds is cleared; one
       only another program wrote is left. Without metadata the texts are not
       looked at and stay held as they were. */
    bool clear[FIELD_COUNT], after[FIELD_COUNT];
    // Say we wrote City earlier and it is now empty: on is false and held true, so it is cleared
    // and leaves the record. If another program wrote it, held is false too and it stays. With
    // null metadata, clear is false for the texts and after copies held, so the record survives a
    // change of rating alone.
    for (int k = 0; k < FIELD_COUNT; k++) {
        bool looked_at = m || k == F_RATING || k == F_LABEL;
        clear[k] = on[k] || (looked_at && held[k]);
        after[k] = looked_at ? on[k] : held[k];
    }
    // True when we wrote a rating before and the caller now has none.
    bool zero_rating = !on[F_RATING] && clear[F_RATING];

    struct Clear {
        int field;
        Prop p;
    };
    // One field may own several properties. Whatever the writing steps below emit for a field
    // needs a row here, or each merge would add another copy beside the old one.
    const Clear clears[] = {
        {F_TITLE, {NS_DC, "title"}},
        {F_CAPTION, {NS_DC, "description"}},
        {F_CREATOR, {NS_DC, "creator"}},
        {F_RIGHTS, {NS_DC, "rights"}},
        {F_RIGHTS, {NS_RIGHTS, "Marked"}},
        {F_LOCATION, {NS_IPTC, "Location"}},
        {F_CITY, {NS_PS, "City"}},
        {F_STATE, {NS_PS, "State"}},
        {F_COUNTRY, {NS_PS, "Country"}},
        {F_KEYWORDS, {NS_DC, "subject"}},
        {F_KEYWORDS, {NS_LR, "hierarchicalSubject"}},
        {F_CAPTURED, {NS_EXIF, "DateTimeOriginal"}},
        {F_CAPTURED, {NS_PS, "DateCreated"}},
        {F_RATING, {NS_XMP, "Rating"}},
        {F_LABEL, {NS_XMP, "Label"}},
    };
    // Innermost first: a description inside a property value goes with the
    // property when its own turn has passed.
    for (int i = nd - 1; i >= 0; i--) {
        // A property may sit in any description, not just the first, and a leftover elsewhere
        // would compete with the new value.
        for (const Clear &c : clears)
            if (clear[c.field])
                remove_property(descs[i], c.p);
        // Removed unconditionally, since the record is rebuilt as a whole from after.
        remove_property(descs[i], {NS_VREL, "Held"});
    }

    // Writing starts only after all removals; target is one of the descriptions just cleared, so
    // the other order would delete the new values.
    Builder b{g.doc, target};
    if (on[F_TITLE])
        b.one(NS_DC, "title", "Alt", m->title);
    if (on[F_CAPTION])
        b.one(NS_DC, "description", "Alt", m->caption);
    if (on[F_CREATOR])
        b.one(NS_DC, "creator", "Seq", m->artist);
    if (on[F_RIGHTS]) {
        b.one(NS_DC, "rights", "Alt", m->copyright);
        b.simple(NS_RIGHTS, "Marked", "True");
    }
    if (on[F_LOCATION])
        b.simple(NS_IPTC, "Location", m->location);
    if (on[F_CITY])
        b.simple(NS_PS, "City", m->city);
    if (on[F_STATE])
        b.simple(NS_PS, "State", m->state);
    if (on[F_COUNTRY])
        b.simple(NS_PS, "Country", m->country);
    if (on[F_KEYWORDS]) {
        // Kept off the stack, with one copy per thread so that concurrent merges do not share it.
        // items points into it just until container has copied the texts into the tree.
        static thread_local char flat[MAX_FLAT][METADATA_KEYWORD_SIZE];
        int n = metadata_flat_keywords(m, flat, MAX_FLAT);
        const char *items[MAX_FLAT];
        for (int i = 0; i < n; i++)
            items[i] = flat[i];
        b.container(NS_DC, "subject", "Bag", items, n);
        // The flat list splits "Places|France|Paris" into its levels, which loses the path. The
        // full paths are therefore written as well, but only when some keyword has levels.
        if (metadata_has_hierarchy(m)) {
            // The count comes from the caller's record, so it is limited to the size of all and of
            // the keywords array.
            int k = m->keyword_count > METADATA_MAX_KEYWORDS ? METADATA_MAX_KEYWORDS : m->keyword_count;
            const char *all[METADATA_MAX_KEYWORDS];
            for (int i = 0; i < k; i++)
                all[i] = m->keywords[i];
            b.container(NS_LR, "hierarchicalSubject", "Bag", all, k);
        }
    }
    if (on[F_CAPTURED]) {
        char when[32];
        if (metadata_time_to_local_iso(m->captured, when, sizeof(when)) == 0) {
            b.simple(NS_EXIF, "DateTimeOriginal", when);
            b.simple(NS_PS, "DateCreated", when);
        }
    }
    if (on[F_RATING] || zero_rating) {
        // A cleared rating is written as 0 ("no rating"), which readers take
        // in place of an older one.
        char r[2] = {(char)('0' + rating), 0};
        b.simple(NS_XMP, "Rating", r);
    }
    if (on[F_LABEL])
        b.simple(NS_XMP, "Label", label_names[f->label - 1]);
    // Built from after rather than on, so texts that were not looked at remain recorded as ours. A
    // cleared rating is not recorded: the 0 stays in the file, and a later merge without a rating
    // leaves it alone.
    std::string list = held_list(after);
    if (!list.empty())
        b.simple(NS_VREL, "Held", list.c_str());
    // Tested before the dump, so an incomplete tree is never handed out as a result.
    if (b.failed)
        return XMP_ENOMEM;

    xmlChar *mem = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(g.doc, &mem, &size, "UTF-8", 1);
    if (!mem || size <= 0) {
        xmlFree(mem);
        return XMP_ENOMEM;
    }
    // Copied into malloc memory so that the caller can use free() instead of libxml2's own release
    // function. The extra byte is a terminator that out_len does not count.
    char *text = (char *)malloc((size_t)size + 1);
    if (!text) {
        xmlFree(mem);
        return XMP_ENOMEM;
    }
    memcpy(text, mem, (size_t)size);
    text[size] = 0;
    xmlFree(mem);
    *out = text;
    if (out_len)
        *out_len = (size_t)size;
    return XMP_OK;
}

// Reads the sidecar beside the photo, merges the fields into it and writes the result back to the
// same path. Any failure before the write returns without touching what is there.
int xmp_sidecar_write(const char *photo, const XMP_SIDECAR_FIELDS *f)
{
    char path[4096];
    if (!photo || !f || xmp_sidecar_path(photo, path, sizeof(path)) != 0)
        return XMP_EARG;
    unsigned char *existing = nullptr;
    size_t len = 0;
    struct stat st;
    // lstat also reports a symbolic link whose target is missing. With stat such a link would look
    // like a free path and be handled as a new sidecar.
    if (lstat(path, &st) == 0) {
        /* Something is there: unless it is read whole it is kept as it is. */
        if (!orv_file_read_bounded(path, MAX_EXISTING, &existing, &len)) {
            orv_log(LOG_ERR, "xmp: %s cannot be read, left alone", path);
            return XMP_EWRITE;
        }
    }
    char *text = nullptr;
    size_t text_len = 0;
    int code = xmp_sidecar_merge((const char *)existing, len, f, &text, &text_len);
    // Released before the result is examined, so both outcomes are covered; it is null when there
    // was no file.
    free(existing);
    if (code != XMP_OK) {
        orv_log(LOG_ERR, "xmp: %s: %s", path,
                xmp_sidecar_strerror(code == XMP_ENOMEM || code == XMP_ENOTXMP ? code : XMP_EARG));
        return code;
    }
    int ok = orv_file_write_atomic(path, text, text_len, 0644);
    free(text);
    if (!ok) {
        orv_log(LOG_ERR, "xmp: %s could not be written", path);
        return XMP_EWRITE;
    }
    return XMP_OK;
}

namespace {

// State passed through the void pointer of for_each_li. nflat stays 0 until the hierarchical
// keywords have been gathered, and add_hierarchical does not use flat at all.
struct KeywordPass {
    METADATA *m;
    char (*flat)[METADATA_KEYWORD_SIZE];
    int nflat;
};

// Adds the whole path as one keyword, separators included.
void add_hierarchical(const std::string &s, void *user)
{
    metadata_add_keyword(((KeywordPass *)user)->m, s.c_str());
}

// Folds ASCII letters only; all other bytes, including those of accented UTF-8 letters, must match
// exactly. The final test rejects prefixes: "Red" against "Reds" ends with 0 against 's'.
bool same_fold(const char *a, const char *b)
{
    for (; *a && *b; a++, b++) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z')
            x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (unsigned char)(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return *a == *b;
}

// Skips a word that is already a level of a hierarchical keyword: with "Places|France|Paris"
// present, a plain "france" adds nothing. Without this, a file written by xmp_sidecar_merge would
// come back with each level as an extra keyword.
void add_flat(const std::string &s, void *user)
{
    KeywordPass *k = (KeywordPass *)user;
    for (int i = 0; i < k->nflat; i++)
        if (same_fold(k->flat[i], s.c_str()))
            return;
    metadata_add_keyword(k->m, s.c_str());
}

} // namespace

// Fills only what is empty in m, so m must be initialised by the caller and its existing texts
// take precedence over the packet. The outputs are set before the arguments are checked, so even
// an error leaves rating at -1 and label at 0, both meaning none. A capture time in the packet is
// not read.
int xmp_parse(const char *packet, size_t len, METADATA *m, int *rating, int *label)
{
    if (rating)
        *rating = -1;
    if (label)
        *label = 0;
    if (!packet || !m || len == 0 || len > 2147483647u)
        return XMP_EARG;
    DocGuard g{parse(packet, len, "packet.xmp")};
    if (!g.doc)
        return XMP_ENOTXMP;
    xmlNodePtr descs[MAX_DESCRIPTIONS];
    int nd = descriptions(g.doc, descs);
    if (nd == 0)
        return XMP_ENOTXMP;

    struct T {
        const char *uri, *name;
        char *field;
        size_t size;
    };
    const T texts[] = {
        {NS_DC, "title", m->title, sizeof(m->title)},
        {NS_DC, "description", m->caption, sizeof(m->caption)},
        {NS_DC, "creator", m->artist, sizeof(m->artist)},
        {NS_DC, "rights", m->copyright, sizeof(m->copyright)},
        {NS_IPTC, "Location", m->location, sizeof(m->location)},
        {NS_PS, "City", m->city, sizeof(m->city)},
        {NS_PS, "State", m->state, sizeof(m->state)},
        {NS_PS, "Country", m->country, sizeof(m->country)},
    };
    int found_rating = -1;
    for (int i = 0; i < nd; i++) {
        std::string v;
        // The first description with a usable value wins, because the field is no longer empty
        // when the next one is looked at.
        for (const T &t : texts)
            if (!t.field[0] && read_property(descs[i], t.uri, t.name, v)) {
                // Leaves room for the terminator: a 300-byte title is cut to 255 bytes in the
                // 256-byte field.
                size_t n = v.size() < t.size - 1 ? v.size() : t.size - 1;
                memcpy(t.field, v.data(), n);
                t.field[n] = 0;
            }
        if (found_rating < 0 && read_property(descs[i], NS_XMP, "Rating", v)) {
            char *end = nullptr;
            // strtol stops at the first character that is not a digit, so "4.5" counts as 4. Text
            // without a number and values outside 0..5 are passed over, and a later description
            // may still supply the rating.
            long r = strtol(v.c_str(), &end, 10);
            if (end != v.c_str() && r >= 0 && r <= 5)
                found_rating = (int)r;
        }
        if (label && *label == 0 && read_property(descs[i], NS_XMP, "Label", v))
            for (int k = 0; k < 5; k++)
                if (same_fold(v.c_str(), label_names[k]))
                    *label = k + 1;
    }
    if (rating)
        *rating = found_rating;

    // Keywords are taken all or none: a record that already has some keeps exactly those.
    if (m->keyword_count <= 0) {
        static thread_local char flat[MAX_FLAT][METADATA_KEYWORD_SIZE];
        KeywordPass pass{m, flat, 0};
        // All hierarchical keywords of all descriptions must be in before the first dc:subject is
        // read, since add_flat compares against their levels. Handling both lists per description
        // would miss paths that come later.
        for (int i = 0; i < nd; i++)
            for_each_li(descs[i], NS_LR, "hierarchicalSubject", add_hierarchical, &pass);
        if (metadata_has_hierarchy(m))
            pass.nflat = metadata_flat_keywords(m, flat, MAX_FLAT);
        for (int i = 0; i < nd; i++)
            for_each_li(descs[i], NS_DC, "subject", add_flat, &pass);
    }
    return XMP_OK;
}

namespace {

// Uses the prefix as the packet declares it, not the one from prefix_of, and the bare name where
// there is no namespace or prefix.
std::string row_name(xmlNsPtr ns, const xmlChar *name)
{
    std::string s;
    if (ns && ns->prefix) {
        s = (const char *)ns->prefix;
        s += ':';
    }
    s += (const char *)name;
    return cut(s, 127);
}

// An element without child elements yields its text, and containers yield their entries joined by
// ", ". Anything more deeply structured yields a fixed marker in place of the whole value, even if
// some entries were already gathered.
std::string element_value(xmlNodePtr el)
{
    bool elements = false;
    for (xmlNodePtr c = el->children; c; c = c->next)
        elements = elements || c->type == XML_ELEMENT_NODE;
    if (!elements)
        return text_of(el);
    std::string out;
    bool first = true;
    for (xmlNodePtr c = el->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (!(is(c, NS_RDF, "Alt") || is(c, NS_RDF, "Seq") || is(c, NS_RDF, "Bag")))
            return "(structure)";
        for (xmlNodePtr li = c->children; li; li = li->next) {
            if (!is(li, NS_RDF, "li"))
                continue;
            // An entry can be a structure without an rdf:Description inside, marked by
            // rdf:parseType instead, so both the attribute and child elements are checked.
            bool nested = xmlHasNsProp(li, X("parseType"), X(NS_RDF)) != nullptr;
            for (xmlNodePtr k = li->children; k && !nested; k = k->next)
                nested = k->type == XML_ELEMENT_NODE;
            if (nested)
                return "(list of structures)";
            // A flag rather than out.empty(), because the first entry may itself be empty: "" and
            // "a" give ", a", which keeps the positions visible.
            if (!first)
                out += ", ";
            out += text_of(li);
            first = false;
        }
    }
    return cut(out, 511);
}

} // namespace

// Calls row once per property, in document order within each description, attributes before
// elements. Unlike xmp_parse it reports properties of any namespace, apart from attributes in the
// rdf one.
int xmp_list(const char *packet, size_t len, XMP_ROW_FN row, void *user)
{
    if (!packet || !row || len == 0 || len > 2147483647u)
        return XMP_EARG;
    DocGuard g{parse(packet, len, "packet.xmp")};
    if (!g.doc)
        return XMP_ENOTXMP;
    xmlNodePtr descs[MAX_DESCRIPTIONS];
    int nd = descriptions(g.doc, descs);
    if (nd == 0)
        return XMP_ENOTXMP;
    for (int i = 0; i < nd; i++) {
        xmlNodePtr d = descs[i];
        // Descriptions nested in a property value are in descs too. They are passed over because
        // element_value already stands for them in the row of the outer property.
        if (!is(d->parent, NS_RDF, "RDF"))
            continue;
        for (xmlAttrPtr a = d->properties; a; a = a->next) {
            if (a->ns && a->ns->href && strcmp((const char *)a->ns->href, NS_RDF) == 0)
                continue;
            // Both strings are temporaries that end with this statement, so a callback that wants
            // to keep them must copy them.
            row(row_name(a->ns, a->name).c_str(), text_of((xmlNodePtr)a).c_str(), user);
        }
        for (xmlNodePtr c = d->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            row(row_name(c->ns, c->name).c_str(), element_value(c).c_str(), user);
        }
    }
    return XMP_OK;
}
