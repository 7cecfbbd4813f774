// The project's blueprint: its workspace tab and the sections it shows.
export { blueprintTab } from "./tab";
export { SECTIONS, boxLines, openSuggestions, type SectionInfo } from "./sections";
