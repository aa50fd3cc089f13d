// Writes to the page's elements that leave an element alone when it already holds what would be
// written. The pills and the card are rendered again every second and on every pointer poll;
// a write of an unchanged value still makes the web view restyle, lay out and repaint, so every
// rendering goes through these. Nothing here touches the DOM at load.

const TEXT_NODE = 3;
const ELEMENT_NODE = 1;

export function setClass(node, value) {
  if (node.getAttribute("class") !== value) node.setAttribute("class", value);
}

export function toggleClass(node, name, on) {
  if (node.classList.contains(name) !== on) node.classList.toggle(name, on);
}

// null removes the attribute.
export function setAttr(node, name, value) {
  if (value === null) {
    if (node.hasAttribute(name)) node.removeAttribute(name);
  } else if (node.getAttribute(name) !== value) {
    node.setAttribute(name, value);
  }
}

export function setHidden(node, hidden) {
  if (node.hidden !== hidden) node.hidden = hidden;
}

// The style engine reads a value back in its own form ("57.99999999999999%" as "58%"), so a
// property also counts as unchanged while it still reads as it did right after our last write.
const written = new WeakMap();

// null removes the property.
export function setStyle(node, name, value) {
  const current = node.style.getPropertyValue(name);
  let last = written.get(node);
  const before = last?.get(name);
  if (value === null ? current === "" : current === value || (before?.value === value && before.seen === current)) return;
  if (value === null) node.style.removeProperty(name);
  else node.style.setProperty(name, value);
  if (!last) written.set(node, (last = new Map()));
  last.set(name, { value, seen: node.style.getPropertyValue(name) });
}

function sameKind(a, b) {
  return a.nodeType === b.nodeType && a.nodeName === b.nodeName && a.namespaceURI === b.namespaceURI;
}

function syncAttributes(have, want) {
  for (const attr of [...have.attributes]) {
    if (!want.hasAttributeNS(attr.namespaceURI, attr.localName)) have.removeAttributeNS(attr.namespaceURI, attr.localName);
  }
  for (const attr of want.attributes) {
    if (have.getAttributeNS(attr.namespaceURI, attr.localName) !== attr.value) {
      have.setAttributeNS(attr.namespaceURI, attr.name, attr.value);
    }
  }
}

// Makes parent's children equal to `children` (nodes, or strings for text), position by
// position: an equal node is kept untouched, a text or attribute that differs is changed in
// place, a node of another kind is replaced. Empty strings stand for nothing. The given nodes
// are consumed: they either end up in parent or only served for the comparison.
export function setChildren(parent, children) {
  const next = children.filter((c) => c !== null && c !== undefined && c !== "");
  for (let i = 0; i < next.length; i++) {
    const wanted = next[i];
    const have = parent.childNodes[i];
    if (typeof wanted === "string") {
      if (have?.nodeType === TEXT_NODE) {
        if (have.data !== wanted) have.data = wanted;
      } else if (have) {
        parent.replaceChild(document.createTextNode(wanted), have);
      } else {
        parent.append(wanted);
      }
      continue;
    }
    if (!have) {
      parent.append(wanted);
    } else if (!sameKind(have, wanted)) {
      parent.replaceChild(wanted, have);
    } else if (have.nodeType === TEXT_NODE) {
      if (have.data !== wanted.data) have.data = wanted.data;
    } else if (have.nodeType === ELEMENT_NODE) {
      syncAttributes(have, wanted);
      setChildren(have, [...wanted.childNodes]);
    } else if (!have.isEqualNode(wanted)) {
      parent.replaceChild(wanted, have);
    }
  }
  while (parent.childNodes.length > next.length) parent.lastChild.remove();
}

// The element's whole content becomes one text (none for "").
export function setText(node, text) {
  setChildren(node, [text]);
}
