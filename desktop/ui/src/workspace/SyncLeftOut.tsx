// What code sync leaves out, in the Studio drawer: a lead-in, then one line
// for each reason, each naming a few entries; the rest of a line's entries
// open below it on request, so that every entry is within reach.
import { useId, useState } from "react";
import { translate, translateCount } from "../i18n";
import type { LeftOutGroup } from "./checklist";

export function SyncLeftOutList({ groups }: { groups: LeftOutGroup[] }) {
  const lead = useId();
  if (groups.length === 0) return null;
  return (
    <div className="muted small sync-left-out">
      <p id={lead}>{translate("Code sync leaves out part of what Rojo makes:")}</p>
      <ul aria-labelledby={lead}>
        {groups.map((g) => <LeftOutLine key={g.text} group={g} />)}
      </ul>
    </div>
  );
}

function LeftOutLine({ group }: { group: LeftOutGroup }) {
  const [open, setOpen] = useState(false);
  const text = useId();
  const rest = useId();
  const others = group.rest.length;
  return (
    <li>
      <span id={text}>{group.text}</span>
      {others > 0 ? (
        <>
          {" "}
          <button
            type="button" className="btn-link small" aria-expanded={open} aria-controls={open ? rest : undefined} aria-describedby={text}
            onClick={() => setOpen((o) => !o)}
          >
            {open ? translate("Show fewer") : translate(others === 1 ? "Show the other one" : "Show the other {n}", { n: others })}
          </button>
          {open ? (
            <ul id={rest}>
              {group.rest.map((item, i) => <li key={`${i}:${item}`}>{item}</li>)}
              {group.unlisted > 0 ? (
                <li>{translateCount(group.unlistedAtLeast ? "and at least {n} more, not listed here" : "and {n} more, not listed here", group.unlisted, { n: group.unlisted })}</li>
              ) : null}
            </ul>
          ) : null}
        </>
      ) : null}
    </li>
  );
}
