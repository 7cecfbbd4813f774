// The deterministic checks' findings in the page's language: the backend
// writes each message and recommendation in English from a fixed table, so
// each is said by its form, names and numbers kept, ratios in the page's
// number form. A text of another form (the AI's own words) shows as it came.
import { type SaidForm, sayByForm, translate } from "../i18n";
import { decimal } from "../lib/format";

const MESSAGE_FORMS: SaidForm[] = [
  [/^(.+) has a zero size$/, "{name} has a zero size", ["name"]],
  [/^(.+) extends outside the (\d+)×(\d+) screen$/, "{name} extends outside the {width}×{height} screen", ["name", "width", "height"]],
  [/^(.+) extends outside the (.+) section$/, "{name} extends outside the {section} section", ["name", "section"]],
  [/^(.+) uses (\d+)px text \(minimum (\d+)px on (PC|Mobile)\)$/, "{name} uses {size}px text (minimum {minimum}px on {platform})",
    ["name", "size", "minimum", "platform"]],
  [/^(.+) is a (\d+)×(\d+)px touch target \(minimum (\d+)px\)$/, "{name} is a {width}×{height}px touch target (minimum {minimum}px)",
    ["name", "width", "height", "minimum"]],
  [/^(.+) declares a (\d+)px touch target \(minimum (\d+)px\)$/, "{name} declares a {size}px touch target (minimum {minimum}px)",
    ["name", "size", "minimum"]],
  [/^Inconsistent spacing scale ([\d/]+)$/, "Inconsistent spacing scale {scale}", ["scale"]],
  [/^Touch target size (\d+)px is below (\d+)px$/, "Touch target size {size}px is below {minimum}px", ["size", "minimum"]],
  [/^(\d+) side-by-side panels always visible on a phone$/, "{n} side-by-side panels always visible on a phone", ["n"]],
  [/^(\d+) sections on one screen$/, "{n} sections on one screen", ["n"]],
  [/^(\d+) components on one screen$/, "{n} components on one screen", ["n"]],
  [/^text on (surface|background) has a ([\d.]+):1 contrast ratio$/, "text on {key} has a {ratio}:1 contrast ratio", ["key", "ratio"]],
  [/^(.+) text on (.+) has a ([\d.]+):1 contrast ratio$/, "{box} text on {fill} has a {ratio}:1 contrast ratio", ["box", "fill", "ratio"]],
  [/^(\d+)ms transitions feel slow$/, "{ms}ms transitions feel slow", ["ms"]],
  [/^(\d+) image elements$/, "{n} image elements", ["n"]],
  // Last: a box's name may hold any words.
  [/^(.+) overlaps (.+)$/, "{first} overlaps {second}", ["first", "second"]],
];

const RECOMMENDATION_FORMS: SaidForm[] = [
  [/^Raise the text size to at least (\d+)px or use TextScaled with a UITextSizeConstraint$/,
    "Raise the text size to at least {n}px or use TextScaled with a UITextSizeConstraint", ["n"]],
  [/^Make tap targets at least (\d+)×(\d+)px on mobile$/, "Make tap targets at least {width}×{height}px on mobile", ["width", "height"]],
  [/^Set touch targets to at least (\d+)px$/, "Set touch targets to at least {n}px", ["n"]],
];

/** The checks' messages and recommendations without a value of their own, said as written in the dictionary. */
export const CRITIQUE_TABLED_TEXTS = [
  "No spacing scale defined", "No responsive rule in the spec", "No safe-area rule", "Hover state without a pressed state",
  "primary accent barely differs from the background", "Selected state may rely on color only",
  "Continuous UI animation planned on mobile", "Several stacked transparent layers",
  "Give the element a real size or remove it", "Use scale sizing and keep the element inside the safe area",
  "Stack elements with a UIListLayout or adjust their positions", "Give each section its own part of the screen",
  "Give the section more room, or fewer or smaller components", "Use a 4/8/16/24 spacing scale",
  "Normalize to a small multiple-of-4 scale such as 8/16/24",
  "Describe how panels adapt to narrow screens (scale sizing, collapse to modal)",
  "Respect GuiService:GetGuiInset() and device safe areas", "Mobile has no hover: define pressed feedback",
  "Collapse a panel into a modal or tabs on narrow screens", "Group secondary sections or split the screen",
  "Pool repeated slots and keep the visible hierarchy shallow", "Aim for at least 4.5:1 between text and its panel",
  "Aim for at least 4.5:1 between text and the color it is drawn on", "Pick a brighter accent or a darker background",
  "Add an outline, icon or label change for the selected state", "Use short TweenService transitions triggered by events",
  "Keep UI transitions between 100 and 300 ms", "Reuse a small sprite set and pool slots", "Limit transparent layers to two",
  // The sources of a critique and the categories of a finding.
  "deterministic", "ai", "accessibility", "performance", "structure",
  ...MESSAGE_FORMS.map(([, template]) => template), ...RECOMMENDATION_FORMS.map(([, template]) => template),
];

const value = (name: string, v: string) =>
  name === "ratio" ? decimal(Number(v), 1) : name === "platform" ? translate(v) : v;

/** A finding's message in the page's language. */
export function critiqueMessage(text: string): string {
  return sayByForm(text, MESSAGE_FORMS, value) ?? translate(text);
}

/** A recommendation in the page's language. */
export function critiqueRecommendation(text: string): string {
  return sayByForm(text, RECOMMENDATION_FORMS) ?? translate(text);
}

/** Where a critique came from ("deterministic", "ai", joined by "+"), in the page's language. */
export function critiqueSource(source: string): string {
  return source.split("+").map((part) => translate(part)).join(" + ");
}
