// Pictures imported by the pages' modules are their served addresses.
declare module '*.jpg' {
  const address: string;
  export default address;
}
