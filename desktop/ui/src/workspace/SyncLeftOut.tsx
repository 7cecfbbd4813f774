// What code sync leaves out, in the Studio drawer: a lead-in, then one line
// for each reason, each naming a few entries; the rest of a line's entries
// open below it on request, so that every entry is within reach.
import { useId, useState } from "react";
import { translate, translateCount } from "../i18n";
import type { LeftOutGroup } from "./checklist";

export function SyncLeftOutList({ groups }: { groups: LeftOutGroup[] }) {
  const refusedLead = useId();
  const lead = useId();
  if (groups.length === 0) return null;
  // What makes Rojo refuse the project file is no part of what Rojo makes: it comes first, under its own lead-in.
  const refused = groups.filter((g) => g.refused);
  const left = groups.filter((g) => !g.refused);
  return (
    <div className="muted small sync-left-out">
      {refused.length > 0 ? (
        <>
          <p id={refusedLead}>{translate("Rojo refuses to build this project file; code sync still sends the rest of it:")}</p>
          <ul aria-labelledby={refusedLead}>
            {refused.map((g) => <LeftOutLine key={g.text} group={g} />)}
          </ul>
        </>
      ) : null}
      {left.length > 0 ? (
        <>
          <p id={lead}>{translate("Code sync leaves out part of what Rojo makes:")}</p>
          <ul aria-labelledby={lead}>
            {left.map((g) => <LeftOutLine key={g.text} group={g} />)}
          </ul>
        </>
      ) : null}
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
