/*
 * Parses the text of an answer and copies what it needs into plain structs, walking the tree from
 * the top elements into polldata and then into each obj. The strings are copies, so the result
 * outlives the document, which is freed when Parse returns. Check parsed first: ill-formed text
 * and an answer without objects both leave the list empty.
 */
#pragma once
// A long-poll answer read with libxml2 under one wrapper element, without
// recovery.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

#include "PAL/qelTypes.h"

namespace LongPoll {

struct Object {
    DWORD id = 0;
    int type = 0;
    std::string value;
    bool operator==(const Object&) const = default;
};

struct Answer {
    bool parsed = false;
    std::string srvTime;
    std::string count;
    std::vector<Object> objects;
};

inline std::string Content(const xmlNode* node) {
    // libxml2 allocates this text for the caller, so it is copied and then released with xmlFree.
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
}

inline std::string NameOf(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

inline Answer Parse(const std::string& text) {
    // XML allows one root only, so sibling elements such as srv-time and polldata need the wrapper
    // to be well-formed.
    const std::string document = "<answer>" + text + "</answer>";
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), "answer.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    Answer answer;
    if (!doc) return answer;
    answer.parsed = true;
    for (const xmlNode* top = xmlDocGetRootElement(doc.get())->children; top; top = top->next) {
        if (top->type != XML_ELEMENT_NODE) continue;
        if (NameOf(top) == "srv-time") answer.srvTime = Content(top);
        if (NameOf(top) != "polldata") continue;
        for (const xmlNode* item = top->children; item; item = item->next) {
            if (item->type != XML_ELEMENT_NODE) continue;
            if (NameOf(item) == "count") answer.count = Content(item);
            if (NameOf(item) != "obj") continue;
            Object object;
            for (const xmlNode* field = item->children; field; field = field->next) {
                if (field->type != XML_ELEMENT_NODE) continue;
                // Text without a leading number makes std::stoul throw, which leaves Parse by
                // exception, not with parsed false.
                if (NameOf(field) == "dpid") object.id = static_cast<DWORD>(std::stoul(Content(field)));
                if (NameOf(field) == "valtype") object.type = std::stoi(Content(field));
                if (NameOf(field) == "value") object.value = Content(field);
            }
            answer.objects.push_back(object);
        }
    }
    return answer;
}

}  // namespace LongPoll
